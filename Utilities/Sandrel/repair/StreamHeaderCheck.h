// Whether the stream headers of the header region hold what the writer
// puts there: AddStream fills an audio stream's time base from its format
// and widens the main header's frame to every video bitmap, so a header on
// disk that breaks those rules was damaged after it was written (a flipped
// type, size or rate), and is not carried into the finished file.
#pragma once

#include "FileModel.h"

namespace sandrel::repair {

/// True when every stream header agrees with its format and with 'avih'
/// as AddStream leaves them:
/// - an audio stream ('auds'): a WAVEFORMATEX with channels, its block
///   size as dwSampleSize and dwScale, its byte rate as dwRate;
/// - any other stream: dwSampleSize 0, a rate and a scale;
/// - a video stream ('vids'): a BITMAPINFOHEADER (biSize 40 or more) whose
///   width and height, as unsigned values, are within 'avih' dwWidth and
///   dwHeight.
bool StreamHeadersAsWritten(const ProvisionalHeader &header);

} // namespace sandrel::repair
