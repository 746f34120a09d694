// The plugin "sandrel": registers the element sandrelsink.
#include <gst/gst.h>

#include "SandrelSink.h"

// Registering with rank none keeps autoplugging from ever choosing the element, so a pipeline gets
// it by naming it or making it explicitly.
static gboolean plugin_init(GstPlugin *plugin) {
  return gst_element_register(plugin, "sandrelsink", GST_RANK_NONE,
                              SANDREL_TYPE_SINK);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, sandrel,
                  "Crash-safe AVI files written by the Sandrel library",
                  plugin_init, VERSION, "MIT", "Sandrel", "Sandrel")
