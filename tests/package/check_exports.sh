#!/usr/bin/env bash
# The shared library exports exactly the writer class, the six chunk
# routines, the two handle functions, the repair's three functions and the
# C functions (error details, the C interface).
set -euo pipefail
library=$1
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | c++filt | sort -u)
unexpected=$(echo "$actual" | grep -v -E '^(Sandrel::|mmm(CreateChunk|Write|Skip|Ascend|WriteChunk|WriteToFile)\(|SandrelCreateFile\(|SandrelCloseFile\(|SandrelRepair(File|FileWithProgress|StatusText)$|(SandrelLastError|SandrelClearError|SandrelErrorText|SandrelWriter(Create|Destroy|Open|AddStream|Write|AddMarker|Close|Status|SetOptions))$)' || true)
if [[ -n "$unexpected" ]]; then
  echo "unexpected exports:"; echo "$unexpected"; exit 1
fi
for name in 'Sandrel::Sandrel()' 'Sandrel::~Sandrel()' 'Sandrel::Open(' 'Sandrel::AddStream(' \
            'Sandrel::Write(' 'Sandrel::AddMarker(' 'Sandrel::Close(' 'Sandrel::Status(' \
            'mmmCreateChunk(' 'mmmWrite(' 'mmmSkip(' 'mmmAscend(' 'mmmWriteChunk(' \
            'mmmWriteToFile(' 'SandrelCreateFile(' 'SandrelCloseFile(' \
            'SandrelRepairFile' 'SandrelRepairFileWithProgress' 'SandrelRepairStatusText' \
            'SandrelLastError' 'SandrelClearError' 'SandrelErrorText' \
            'SandrelWriterCreate' 'SandrelWriterDestroy' 'SandrelWriterOpen' \
            'SandrelWriterAddStream' 'SandrelWriterWrite' 'SandrelWriterAddMarker' \
            'SandrelWriterClose' 'SandrelWriterStatus' 'SandrelWriterSetOptions' \
            'Sandrel::SetOptions('; do
  grep -qF "$name" <<<"$actual" || { echo "missing export: $name"; exit 1; }
done
echo "exports: $(wc -l <<<"$actual") symbols, all of the public interface"
