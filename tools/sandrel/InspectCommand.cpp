// sandrel inspect FILE [--json] [--chunks]: the chunk tree with offsets and
// sizes, the headers decoded ('avih', 'strh', 'strf', 'indx', 'dmlh', the
// standard index chunks, the markers) and a summary. Without --chunks it
// reads the headers and indexes by seeking, never the 'movi' lists' data
// chunks, so a file of many gigabytes takes a few reads per segment.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "FileCommand.h"
#include "JsonParts.h"
#include "ToolSupport.h"
#include "avi/Formats.h"

namespace sandrel::tool {
namespace {

using avi::FourccText;

// Reads an AVI file's structure into one report and prints it as JSON or as indented text.
// RunInspect opens the file, reads it, and reads it a second time when no index can supply the
// chunk counts; PrintJson or PrintText then only formats the finished report. Both printers take
// nesting from Depths and share the helpers for codec, bit rate and duration, so the two outputs
// agree on those. The text output also runs Details over the tree, which counts streams and
// markers as it goes and so needs the nodes in file order.
struct InspectOptions {
  std::string path;
  bool json = false;
  bool chunks = false;
};

std::string Quoted(uint32_t fourcc) {
  return "'" + FourccText(fourcc) + "'";
}

/// The codec as a FOURCC or a name: video by biCompression (0 is
/// uncompressed RGB), audio by its format tag.
std::string Codec(const avi::StreamInfo &s) {
  // Each type decodes its own format block. When that fails, or the stream is neither video nor
  // audio, control falls through to the handler code in the stream header.
  if (s.header.fccType == avi::Fourcc("vids")) {
    if (const auto b = avi::DecodeBitmapInfo(s.format))
      return b->compression == 0 ? "RGB" : FourccText(b->compression);
  } else if (s.header.fccType == avi::Fourcc("auds")) {
    if (const auto w = avi::DecodeWaveFormat(s.format)) {
      const std::string name = avi::WaveFormatName(w->formatTag);
      char tag[16];
      std::snprintf(tag, sizeof tag, "0x%04X", w->formatTag);
      // A known tag prints as its name with the number in brackets, an unknown one as the number
      // alone, such as 0x0055.
      return name.empty() ? tag : name + " (" + tag + ")";
    }
  }
  return FourccText(s.header.fccHandler);
}

/// Chunks of the stream: those walked, else those its indexes name.
uint64_t ChunkCount(const avi::AviReport &r, const avi::StreamInfo &s) {
  return r.CountsFromWalk() ? s.walkedChunks : s.indexedChunks;
}

/// Bits a second: an audio format's byte rate, else the stream's bytes
/// over its duration (0 when either is unknown).
double BitRate(const avi::AviReport &r, const avi::StreamInfo &s) {
  // 176400 bytes a second give 1411200 bits. Audio whose format cannot be decoded goes on to the
  // measured rate below, like the other stream types.
  if (s.header.fccType == avi::Fourcc("auds")) {
    if (const auto w = avi::DecodeWaveFormat(s.format))
      return 8.0 * w->avgBytesPerSec;
  }
  const double seconds = StreamSeconds(r, s);
  // Bytes come from the same source as ChunkCount's chunks, so the two figures printed for a
  // stream belong together.
  const uint64_t bytes = r.CountsFromWalk() ? s.walkedBytes : s.indexedBytes;
  return seconds > 0 ? 8.0 * static_cast<double>(bytes) / seconds : 0.0;
}

// Decimal units, not powers of 1024: 1411200 becomes "1.4 Mb/s" and 128000 becomes "128 kb/s".
std::string BitRateText(double bits) {
  char text[32];
  if (bits >= 1e6)
    std::snprintf(text, sizeof text, "%.1f Mb/s", bits / 1e6);
  else
    std::snprintf(text, sizeof text, "%.0f kb/s", bits / 1e3);
  return text;
}

// The longest stream decides, as streams may end at different times; a file without streams gives
// 0.
double FileDuration(const avi::AviReport &r) {
  double longest = 0.0;
  for (const avi::StreamInfo &s : r.streams)
    longest = std::max(longest, StreamSeconds(r, s));
  return longest;
}

// The keys are the field names of the AVI main header and the values are passed on as decoded, so
// a reader can compare them with the bytes of the file.
Json MainJson(const avi::MainHeaderInfo &m) {
  return {{"dwMicroSecPerFrame", m.microSecPerFrame},
          {"dwMaxBytesPerSec", m.maxBytesPerSec},
          {"dwPaddingGranularity", m.paddingGranularity},
          {"dwFlags", m.flags},
          {"dwTotalFrames", m.totalFrames},
          {"dwInitialFrames", m.initialFrames},
          {"dwStreams", m.streams},
          {"dwSuggestedBufferSize", m.suggestedBufferSize},
          {"dwWidth", m.width},
          {"dwHeight", m.height}};
}

// Unlike MainJson, the two codes here are turned into text. The rate stays as its two header
// fields; the quotient is worked out in ReportJson, which has to handle a zero scale.
Json StreamHeaderJson(const avi::StreamHeaderInfo &h) {
  return {{"fccType", FourccText(h.fccType)},
          {"fccHandler", FourccText(h.fccHandler)},
          {"dwFlags", h.flags},
          {"wPriority", h.priority},
          {"wLanguage", h.language},
          {"dwInitialFrames", h.initialFrames},
          {"dwScale", h.scale},
          {"dwRate", h.rate},
          {"dwStart", h.start},
          {"dwLength", h.length},
          {"dwSuggestedBufferSize", h.suggestedBufferSize},
          {"dwQuality", h.quality},
          {"dwSampleSize", h.sampleSize},
          {"rcFrame", {h.frame[0], h.frame[1], h.frame[2], h.frame[3]}}};
}

// Which keys come out depends on the stream type and on whether its format decodes; a consumer has
// to expect the lone "bytes" key of the last line for anything else.
Json FormatJson(const avi::StreamInfo &s) {
  if (s.header.fccType == avi::Fourcc("vids")) {
    if (const auto b = avi::DecodeBitmapInfo(s.format)) {
      return {{"biSize", b->size},
              {"biWidth", b->width},
              {"biHeight", b->height},
              {"biPlanes", b->planes},
              {"biBitCount", b->bitCount},
              {"biCompression", b->compression == 0
                                    ? std::string("BI_RGB")
                                    : FourccText(b->compression)},
              {"biSizeImage", b->sizeImage},
              {"biXPelsPerMeter", b->xPelsPerMeter},
              {"biYPelsPerMeter", b->yPelsPerMeter},
              {"biClrUsed", b->clrUsed},
              {"biClrImportant", b->clrImportant}};
    }
  } else if (s.header.fccType == avi::Fourcc("auds")) {
    if (const auto w = avi::DecodeWaveFormat(s.format)) {
      Json j = {{"wFormatTag", w->formatTag},
                {"nChannels", w->channels},
                {"nSamplesPerSec", w->samplesPerSec},
                {"nAvgBytesPerSec", w->avgBytesPerSec},
                {"nBlockAlign", w->blockAlign},
                {"wBitsPerSample", w->bitsPerSample}};
      // Present only when the format block carries the field, so a missing key differs from a
      // value of 0.
      if (w->cbSize)
        j["cbSize"] = *w->cbSize;
      return j;
    }
  }
  return {{"bytes", s.format.size()}};
}

// The text counterpart of FormatJson, with the same choice of cases and the same fallback to a
// byte count.
std::string FormatText(const avi::StreamInfo &s) {
  char text[256];
  if (s.header.fccType == avi::Fourcc("vids")) {
    if (const auto b = avi::DecodeBitmapInfo(s.format)) {
      // The string made by Quoted lives until the end of this whole call, so its c_str() may be
      // passed directly; keeping that pointer for a later statement would leave it dangling.
      std::snprintf(text, sizeof text,
                    "BITMAPINFOHEADER %" PRId32 "x%" PRId32
                    ", %u bit, compression %s, image %" PRIu32 " bytes",
                    b->width, b->height, b->bitCount,
                    b->compression == 0 ? "BI_RGB"
                                        : Quoted(b->compression).c_str(),
                    b->sizeImage);
      return text;
    }
  } else if (s.header.fccType == avi::Fourcc("auds")) {
    if (const auto w = avi::DecodeWaveFormat(s.format)) {
      std::snprintf(text, sizeof text,
                    "WAVEFORMATEX %s, %s, %" PRIu32 " Hz, %" PRIu32
                    " bytes/s, block %u, %u bit",
                    Codec(s).c_str(), Plural(w->channels, "channel").c_str(),
                    w->samplesPerSec, w->avgBytesPerSec, w->blockAlign,
                    w->bitsPerSample);
      return text;
    }
  }
  return std::to_string(s.format.size()) + " bytes of format";
}

std::string MarkerText(const avi::MarkerInfo &m) {
  std::string text = "time " + std::to_string(m.time);
  if (m.duration)
    text += ", duration " + std::to_string(*m.duration);
  // Pointers to the optionals avoid copying the texts, and the table's order is the order of
  // output. An absent part is left out, while a present but empty one still shows as "".
  const std::pair<const char *, const std::optional<std::string> *> parts[] = {
      {"chapter", &m.chapter},
      {"comment", &m.comment},
      {"href", &m.href},
      {"target", &m.target}};
  for (const auto &[name, value] : parts) {
    if (*value)
      text += std::string(", ") + name + " " + Dump(Json(**value), -1);
  }
  return text;
}

/// The details shown under one node of the tree: the decoded header it
/// holds, found by walking the tree in order (the k-th 'strh' is stream
/// k's, and so on).
class Details {
public:
  explicit Details(const avi::AviReport &r) : r_(r) {}

  // Advances the stream and marker counters as it goes, so call it exactly once for each node, in
  // tree order; skipping or repeating a node would attach later headers to the wrong stream.
  std::vector<std::string> For(const avi::TreeNode &n) {
    using avi::Fourcc;
    std::vector<std::string> lines;
    char text[256];
    if (n.id == Fourcc("LIST") && n.listType == Fourcc("strl")) {
      // The counter starts at -1, so the first 'strl' list makes it 0 before the 'strh' and 'strf'
      // inside that list are reached.
      ++stream_;
    } else if (n.id == Fourcc("avih") && r_.hasMainHeader) {
      const auto &m = r_.main;
      std::snprintf(text, sizeof text,
                    "%" PRIu32 " us/frame, flags 0x%" PRIx32
                    ", %s, %s, buffer %" PRIu32 ", %" PRIu32 "x%" PRIu32,
                    m.microSecPerFrame, m.flags,
                    Plural(m.totalFrames, "frame").c_str(),
                    Plural(m.streams, "stream").c_str(), m.suggestedBufferSize,
                    m.width, m.height);
      lines.push_back(text);
    } else if (const auto *s = Stream(); s && n.id == Fourcc("strh")) {
      // The pointer s declared in this condition stays in scope for the branches after it, which
      // is why they can test it without calling Stream() again.
      const auto &h = s->header;
      std::snprintf(text, sizeof text,
                    "%s handler %s, rate %" PRIu32 "/%" PRIu32
                    ", start %" PRIu32 ", length %" PRIu32 ", buffer %" PRIu32
                    ", sample size %" PRIu32 ", flags 0x%" PRIx32,
                    Quoted(h.fccType).c_str(), Quoted(h.fccHandler).c_str(),
                    h.rate, h.scale, h.start, h.length, h.suggestedBufferSize,
                    h.sampleSize, h.flags);
      lines.push_back(text);
    } else if (s && n.id == Fourcc("strf")) {
      lines.push_back(FormatText(*s));
    } else if (s && n.id == Fourcc("indx") && s->hasSuperIndex) {
      // The counts show used entries against the room reserved, such as "3 of 256 entries in use",
      // followed by one line for each used entry.
      lines.push_back("super index of " + Quoted(s->superIndexChunkId) + ": " +
                      std::to_string(s->superIndex.size()) + " of " +
                      std::to_string(s->superIndexCapacity) +
                      " entries in use");
      for (size_t k = 0; k < s->superIndex.size(); ++k) {
        const auto &e = s->superIndex[k];
        lines.push_back("[" + std::to_string(k) + "] " + Hex(e.offset) + ", " +
                        std::to_string(e.size) + " bytes, duration " +
                        std::to_string(e.duration));
      }
    } else if (n.id == Fourcc("dmlh") && r_.hasOdml) {
      lines.push_back("total frames " + std::to_string(r_.odmlTotalFrames));
    } else if (n.id == Fourcc("LIST") && n.listType == Fourcc("mark") &&
               mark_ < r_.markers.size()) {
      // The post-increment pairs the k-th 'mark' list with the k-th marker read; the bound in the
      // condition lets surplus lists pass without a detail line.
      lines.push_back(MarkerText(r_.markers[mark_++]));
    } else if (n.id == Fourcc("idx1")) {
      lines.push_back(
          Plural(r_.idx1Entries, "entry", "entries") +
          (r_.idx1FromFileStart ? ", offsets from the start of the file" : ""));
    }
    // A standard index chunk: those read are in file order.
    const auto &chunks = r_.indexChunks;
    // Runs for each node, apart from the chain above, because these chunks are recognised by their
    // offset and not by their id. The binary search relies on the list being sorted by offset; a
    // hit needs the exact offset, as lower_bound also returns the next larger one.
    const auto it = std::lower_bound(
        chunks.begin(), chunks.end(), n.offset,
        [](const avi::IndexChunkInfo &c, uint64_t o) { return c.offset < o; });
    if (it != chunks.end() && it->offset == n.offset && it->hasHeader) {
      lines.push_back("standard index of " + Quoted(it->chunkId) + ": " +
                      std::to_string(it->entriesInUse) + " entries, base " +
                      Hex(it->baseOffset));
    }
    return lines;
  }

private:
  // Null before the first 'strl' list, and also when the tree holds more such lists than the
  // report has streams, so callers must test it.
  const avi::StreamInfo *Stream() const {
    return stream_ >= 0 && static_cast<size_t>(stream_) < r_.streams.size()
               ? &r_.streams[static_cast<size_t>(stream_)]
               : nullptr;
  }
  const avi::AviReport &r_;
  int stream_ = -1;
  size_t mark_ = 0;
};

/// Depth of each tree node: how many of the nodes before it contain it.
std::vector<int> Depths(const std::vector<avi::TreeNode> &tree) {
  std::vector<int> depths;
  std::vector<uint64_t> ends;
  for (const avi::TreeNode &n : tree) {
    // A node starting exactly at a list's end is already outside it, hence >=. One node can close
    // several lists at once, hence the loop.
    while (!ends.empty() && n.offset >= ends.back())
      ends.pop_back();
    depths.push_back(static_cast<int>(ends.size()));
    // Only these two kinds contain other chunks. The 8 bytes are the id and size fields, which the
    // size itself does not count.
    if (n.id == avi::Fourcc("RIFF") || n.id == avi::Fourcc("LIST"))
      ends.push_back(n.offset + 8 + n.size);
  }
  return depths;
}

// Lists show their type as well, as in LIST 'movi', since the id alone would not tell them apart.
std::string NodeName(const avi::TreeNode &n) {
  if (n.id == avi::Fourcc("RIFF") || n.id == avi::Fourcc("LIST"))
    return FourccText(n.id) + " " + Quoted(n.listType);
  return Quoted(n.id);
}

// Builds everything but the chunk tree, which PrintJson appends. Parts the file lacks mostly stay
// as null or empty values, so the top-level keys are the same for each file.
Json ReportJson(const InspectOptions &o, const avi::AviReport &r,
                uint64_t size) {
  Json out;
  out["schemaVersion"] = kSchemaVersion;
  out["file"] = o.path;
  out["size"] = size;
  out["finished"] = IsFinished(r, size);
  // Unfinished is tested first, so a report with both flags set reads "unfinished"; PrintText
  // follows the same order.
  out["state"] = r.unfinished  ? "unfinished"
                 : r.truncated ? "truncated"
                               : "finished";
  out["duration"] = FileDuration(r);
  out["openDml"] = r.hasOdml;
  out["dataChunksWalked"] = r.dataChunksWalked;
  // A reference into out, filled before the next key is added. The later arrays follow the same
  // pattern, which holds even if adding a key moves the values already there.
  auto &segments = out["segments"] = Json::array();
  for (const auto &g : r.segments) {
    segments.push_back({{"offset", g.offset},
                        {"form", FourccText(g.form)},
                        {"size", g.riffSize},
                        {"moviOffset", g.moviOffset},
                        {"moviSize", g.moviSize},
                        {"idx1", g.hasIdx1}});
  }
  // A default Json is null, so the key stays when the header is absent.
  out["avih"] = r.hasMainHeader ? MainJson(r.main) : Json();
  auto &streams = out["streams"] = Json::array();
  for (size_t k = 0; k < r.streams.size(); ++k) {
    const auto &s = r.streams[k];
    Json j = {
        {"number", k},
        {"type", FourccText(s.header.fccType)},
        {"codec", Codec(s)},
        {"rate", s.header.scale == 0
                     ? 0.0
                     : static_cast<double>(s.header.rate) / s.header.scale},
        {"seconds", StreamSeconds(r, s)},
        {"chunks", ChunkCount(r, s)},
        {"bytes", r.CountsFromWalk() ? s.walkedBytes : s.indexedBytes},
        {"bitRate", BitRate(r, s)},
        {"strh", StreamHeaderJson(s.header)},
        {"strf", FormatJson(s)}};
    if (s.header.fccType == avi::Fourcc("auds")) {
      if (const auto w = avi::DecodeWaveFormat(s.format)) {
        j["sampleRate"] = w->samplesPerSec;
        j["channels"] = w->channels;
        j["bitsPerSample"] = w->bitsPerSample;
      }
    } else if (s.header.fccType == avi::Fourcc("vids")) {
      if (const auto b = avi::DecodeBitmapInfo(s.format)) {
        j["width"] = b->width;
        // Widened before negating, because the lowest 32-bit value has no positive counterpart in
        // 32 bits. A height of -1080 comes out as 1080.
        j["height"] = b->height < 0 ? -static_cast<int64_t>(b->height)
                                    : static_cast<int64_t>(b->height);
      }
    }
    // The "indx" key exists only for streams with a super index, unlike the top-level keys, which
    // turn null.
    if (s.hasSuperIndex) {
      Json entries = Json::array();
      for (const auto &e : s.superIndex) {
        entries.push_back(
            {{"offset", e.offset}, {"size", e.size}, {"duration", e.duration}});
      }
      j["indx"] = {{"chunkId", FourccText(s.superIndexChunkId)},
                   {"capacity", s.superIndexCapacity},
                   {"entries", std::move(entries)}};
    }
    streams.push_back(std::move(j));
  }
  out["dmlh"] = r.hasOdml ? Json{{"dwTotalFrames", r.odmlTotalFrames}} : Json();
  auto &indexes = out["standardIndexes"] = Json::array();
  for (const auto &c : r.indexChunks) {
    Json j = {{"offset", c.offset},
              {"id", FourccText(c.id)},
              {"size", c.size},
              {"stream", c.stream},
              {"segment", c.segment}};
    // Position, size and owner are known for each listed index chunk, but these three come from
    // its header and are added only if that was read.
    if (c.hasHeader) {
      j["chunkId"] = FourccText(c.chunkId);
      j["entries"] = c.entriesInUse;
      j["baseOffset"] = c.baseOffset;
    }
    indexes.push_back(std::move(j));
  }
  auto &markers = out["markers"] = Json::array();
  for (const auto &m : r.markers)
    markers.push_back(MarkerJson(m));
  // Started as an object so that a file without tags gives {} and not null. Tags with the same id
  // share one key, which keeps the last text; PrintText lists each of them.
  Json info = Json::object();
  for (const avi::InfoTag &tag : r.info)
    info[FourccText(tag.id)] = tag.text;
  out["info"] = std::move(info);
  out["idx1Entries"] = r.idx1Entries;
  out["idx1FromFileStart"] = r.idx1FromFileStart;
  out["problemCount"] = r.errorCount;
  out["problems"] = ProblemsJson(r.errors, r.errorOffsets, r.errorCodes);
  out["warningCount"] = r.warningCount;
  out["warnings"] = ProblemsJson(r.warnings, r.warningOffsets, r.warningCodes);
  out["treeNodesOmitted"] = r.treeNodesOmitted;
  return out;
}

/// The report as JSON with the chunk tree last, written node by node: a
/// walk of a million chunks is not held as a million JSON objects.
void PrintJson(const InspectOptions &o, const avi::AviReport &r,
               uint64_t size) {
  // Dropping the closing brace leaves the object open, so the tree can follow as one more key.
  // This relies on Dump ending in a line break and a brace; another layout would cut off the wrong
  // characters.
  std::string head = Dump(ReportJson(o, r, size));
  head.resize(head.size() - 2); // the closing "\n}"
  std::fputs(head.c_str(), Out());
  // The leading comma is valid because ReportJson's object is never empty.
  std::fputs(",\n  \"tree\": [", Out());
  const std::vector<int> depths = Depths(r.tree);
  for (size_t k = 0; k < r.tree.size(); ++k) {
    const auto &n = r.tree[k];
    Json j = {{"offset", n.offset},
              {"id", FourccText(n.id)},
              {"size", n.size},
              {"depth", depths[k]}};
    if (n.id == avi::Fourcc("RIFF") || n.id == avi::Fourcc("LIST"))
      j["type"] = FourccText(n.listType);
    // The comma goes before each element but the first, so no trailing comma has to be taken back.
    // Each node is dumped on a single line and released before the next.
    std::fprintf(Out(), "%s\n    %s", k == 0 ? "" : ",", Dump(j, -1).c_str());
  }
  // An empty tree closes its bracket on the same line, giving "tree": [].
  std::fputs(r.tree.empty() ? "]\n}\n" : "\n  ]\n}\n", Out());
}

// Prints the tree with its details first, then a summary taken from the report's own fields and
// not from the tree.
void PrintText(const InspectOptions &o, const avi::AviReport &r,
               uint64_t size) {
  std::fprintf(Out(), "%s: %s\n\nchunks:\n", Utf8(o.path).c_str(),
               Plural(size, "byte").c_str());
  const std::vector<int> depths = Depths(r.tree);
  // One object serves the whole loop, since its counters must carry over from node to node.
  Details details(r);
  for (size_t k = 0; k < r.tree.size(); ++k) {
    const auto &n = r.tree[k];
    // Two spaces a level after a base of two: depth 0 gets 2 and depth 2 gets 6.
    const std::string indent(2 * static_cast<size_t>(depths[k]) + 2, ' ');
    std::fprintf(Out(), "%s%s at %s, size %" PRIu32 "\n", indent.c_str(),
                 NodeName(n).c_str(), Hex(n.offset).c_str(), n.size);
    for (const std::string &line : details.For(n))
      std::fprintf(Out(), "%s  | %s\n", indent.c_str(), line.c_str());
    // Tells the reader why a 'movi' list looks empty. After a walk its chunks are in the tree
    // themselves and the note would be untrue.
    if (!r.dataChunksWalked && n.id == avi::Fourcc("LIST") &&
        n.listType == avi::Fourcc("movi")) {
      std::fprintf(Out(),
                   "%s  | data chunks not listed (--chunks lists them)\n",
                   indent.c_str());
    }
  }
  if (r.treeNodesOmitted > 0) {
    std::fprintf(Out(), "  ... %" PRIu64 " more chunks not listed\n",
                 r.treeNodesOmitted);
  }

  std::string state;
  if (r.unfinished) {
    // The path is shell-quoted, so the printed command can be pasted even when the name holds
    // spaces.
    state = "unfinished recording (its writer never finished it; 'sandrel "
            "repair " +
            ShellQuoted(o.path) + "' finishes it)";
  } else if (r.truncated) {
    state = "finished, but cut short: " + Plural(r.missingBytes, "byte") +
            " missing";
  } else {
    // Neither flag is set here, yet the sizes may still disagree with the length of the file,
    // which is why IsFinished gets the size.
    state = IsFinished(r, size) ? "finished" : "finished, sizes do not add up";
  }
  std::fprintf(Out(), "\nsummary:\n  %s, %s%s\n", Utf8(state).c_str(),
               Plural(r.segments.size(), "segment").c_str(),
               r.hasOdml ? " (OpenDML)" : "");
  if (!r.unfinished)
    std::fprintf(Out(), "  duration %.3f s\n", FileDuration(r));
  for (size_t k = 0; k < r.streams.size(); ++k) {
    const auto &s = r.streams[k];
    std::string what = Quoted(s.header.fccType) + " " + Codec(s);
    std::string rate;
    char text[96];
    if (s.header.fccType == avi::Fourcc("vids")) {
      if (const auto b = avi::DecodeBitmapInfo(s.format)) {
        // Shown without its sign, as in the JSON "height": a bitmap of 1920 by -1080 reads
        // 1920x1080.
        what += " " + std::to_string(b->width) + "x" +
                std::to_string(b->height < 0 ? -static_cast<int64_t>(b->height)
                                             : b->height);
      }
      // Six significant digits turn 30000/1001 into 29.97 and leave a whole rate as plain 25.
      std::snprintf(text, sizeof text, "%.6g fps",
                    s.header.scale == 0
                        ? 0.0
                        : static_cast<double>(s.header.rate) / s.header.scale);
      rate = text;
    } else if (const auto w = avi::DecodeWaveFormat(s.format);
               w && s.header.fccType == avi::Fourcc("auds")) {
      rate = std::to_string(w->samplesPerSec) + " Hz, " +
             Plural(w->channels, "channel");
      // Compressed formats such as MP3 give 0 here, which would tell the reader nothing.
      if (w->bitsPerSample != 0)
        rate += ", " + std::to_string(w->bitsPerSample) + " bit";
    } else {
      // Reached by stream types other than video and audio, and by audio whose format does not
      // decode; what the header counts is then unknown, so the rate gets no unit.
      std::snprintf(text, sizeof text, "%.6g /s",
                    s.header.scale == 0
                        ? 0.0
                        : static_cast<double>(s.header.rate) / s.header.scale);
      rate = text;
    }
    const double bits = BitRate(r, s);
    // A bit rate of 0 means it is unknown, so the last field is dropped together with its comma.
    std::fprintf(Out(), "  stream %zu: %s, %s, %.3f s, %s%s\n", k, what.c_str(),
                 rate.c_str(), StreamSeconds(r, s),
                 Plural(ChunkCount(r, s), "chunk").c_str(),
                 bits > 0 ? (", " + BitRateText(bits)).c_str() : "");
  }
  for (const avi::InfoTag &tag : r.info) {
    // Dumped as JSON for the same reason as the marker texts: a line break in a tag cannot split
    // the summary line.
    std::fprintf(Out(), "  info %s: %s\n", Quoted(tag.id).c_str(),
                 Dump(Json(tag.text), -1).c_str());
  }
  std::fprintf(Out(), "  markers: %zu\n", r.markers.size());
  if (r.errorCount == 0) {
    // Without a walk the data chunks were not looked at, so the message limits its claim to the
    // headers.
    std::fprintf(Out(), "  problems: none found%s\n",
                 r.dataChunksWalked ? ""
                                    : " in the headers ('sandrel check' "
                                      "reads the whole file)");
  } else {
    std::fprintf(Out(), "  problems: %" PRIu64 "\n", r.errorCount);
    // Loops over the listed errors and not up to errorCount, which counts all problems and can be
    // larger than the list. The three vectors run in parallel, one entry for each listed problem.
    for (size_t k = 0; k < r.errors.size(); ++k) {
      std::fprintf(Out(), "    at %s: %s [%s]\n",
                   Hex(r.errorOffsets[k]).c_str(), Utf8(r.errors[k]).c_str(),
                   r.errorCodes[k].c_str());
    }
  }
  if (r.warningCount > 0) {
    std::fprintf(Out(), "  warnings: %" PRIu64 "\n", r.warningCount);
    for (size_t k = 0; k < r.warnings.size(); ++k) {
      std::fprintf(Out(), "    at %s: %s [%s]\n",
                   Hex(r.warningOffsets[k]).c_str(),
                   Utf8(r.warnings[k]).c_str(), r.warningCodes[k].c_str());
    }
  }
}

/// Whether no index names the file's chunks: no 'idx1' in any segment and
/// no stream with a super index.
bool NothingIndexesTheChunks(const avi::AviReport &r) {
  // One index anywhere is enough to answer no, even if other segments or streams have none. A
  // report without segments and streams answers yes.
  for (const avi::SegmentInfo &segment : r.segments) {
    if (segment.hasIdx1)
      return false;
  }
  for (const avi::StreamInfo &s : r.streams) {
    if (s.hasSuperIndex)
      return false;
  }
  return true;
}

// Returns the valid code whenever the file could be opened as AVI, whatever problems the report
// lists; judging the file is left to the check command.
int RunInspect(const InspectOptions &options) {
  const auto file = OpenAvi(options.path, "inspect");
  if (!file)
    return kUnreadable;
  avi::AviReport report;
  {
    // Lives only in this block, around both reads, so it is gone before the first line of the
    // report is printed.
    ProgressSource progress(*file);
    report = avi::ReadAvi(
        progress,
        {.dataChunks = options.chunks, .tree = true, .keepChunks = false});
    // With --chunks the first read has already walked the data chunks, so a second one would add
    // nothing.
    if (!options.chunks && NothingIndexesTheChunks(report)) {
      // Without 'idx1' or super indexes (FFmpeg writing to a pipe,
      // GStreamer's audio-only files) only a walk counts the chunks.
      const avi::AviReport walked = avi::ReadAvi(
          progress, {.dataChunks = true, .keepChunks = false, .indexes = false});
      // Only the two counts are copied over, matched by stream number; tree, headers and problems
      // stay those of the first read. Both sizes bound the loop, as the two reports are separate
      // results.
      for (size_t i = 0;
           i < report.streams.size() && i < walked.streams.size(); ++i) {
        report.streams[i].walkedChunks = walked.streams[i].walkedChunks;
        report.streams[i].walkedBytes = walked.streams[i].walkedBytes;
      }
      // Marks the counts as walked ones. dataChunksWalked stays as the first read left it, since
      // the tree still lacks the data chunks and PrintText must go on saying so.
      report.countsWalked = true;
    }
  }
  if (options.json)
    PrintJson(options, report, file->Size());
  else
    PrintText(options, report, file->Size());
  return kValid;
}

} // namespace

// The braces fill InspectOptions by position, so the arguments must keep the order of its fields;
// swapping the two flags there would still compile.
int InspectFile(const std::string &path, bool json, bool chunks) {
  return RunInspect({path, json, chunks});
}

void RegisterInspectCommand(CLI::App &program, int &exitCode) {
  // Shared because the parser runs the command after this function has returned: the callback
  // holds its own copy of the pointer, and the flags below write into the same object. exitCode is
  // held by reference and must outlive the parsing.
  auto options = std::make_shared<InspectOptions>();
  CLI::App *command = AddFileCommand(
      program, "inspect",
      "Shows the chunk tree of an AVI file with offsets and sizes, its "
      "headers decoded, and a summary of its streams, segments and markers.",
      "The AVI file", options, RunInspect, exitCode);
  command->add_flag("--json", options->json, "Print everything as JSON");
  command->add_flag("--chunks", options->chunks,
                    "Walk the 'movi' lists too and list every data chunk "
                    "(reads the whole file's chunk headers)");
}

} // namespace sandrel::tool
