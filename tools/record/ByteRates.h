// The byte rate of compressed audio whose input gives no bit rate (AAC in
// Matroska or NUT, for instance): AVI counts such audio in bytes at that
// rate, so it is measured from the stream's first seconds, read ahead
// before the file is begun and kept for the recording.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "StreamMapping.h"

struct AVPacket;

namespace sandrel::record {

class Input;

/// Reads packets into readAhead, in order, until every stream of streams
/// that needs its byte rate has two seconds of packets (or the input ends,
/// or 64 MiB are held), and sets the rates. A stream with too little to
/// measure keeps 128 kbit/s, with a warning. Returns the read's result
/// (0, AVERROR_EOF, or a failure), which the recording meets again once
/// the packets read ahead are written.
int MeasureByteRates(Input &input, std::vector<MappedStream> &streams,
                     const std::vector<int> &outputOf,
                     std::deque<AVPacket *> &readAhead,
                     const std::function<void(const std::string &)> &warn);

} // namespace sandrel::record
