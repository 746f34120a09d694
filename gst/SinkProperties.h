// The properties of sandrelsink: what the file is and how it is written
// (read when the file opens), and what the writer reports while it writes.
#pragma once

#include <glib-object.h>

namespace sandrel::gst {

void InstallProperties(GObjectClass *klass);
void SetProperty(GObject *object, guint id, const GValue *value,
                 GParamSpec *spec);
void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *spec);

} // namespace sandrel::gst
