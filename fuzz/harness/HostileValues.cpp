/*
 * Decodes fuzz input into arguments for the writer. The scalar and text functions draw a case
 * number with Pick and then only the bytes that case needs, while StreamHeader draws field by
 * field. The meaning of a byte therefore depends on the draws before it, and adding, removing or
 * reordering a case changes what an existing input decodes to. Labels that share a body give it
 * more weight, as "dc" has two cases of eight in TwoCC.
 */
#include "HostileValues.h"

#include "support/TestFiles.h"

namespace sandrel::fuzz {

uint64_t VolumeSize(FuzzInput &in) {
  switch (in.Pick(8)) {
  case 0:
    return in.U32() & 0x7FFFFFFFu; // below 2 GiB, down to nothing
  case 1:
    return 0x7FFFFFFFull;
  case 2:
    return 0x80000000ull + in.U16();
  case 3:
    return 0xFFFFFFFFull; // FAT
  case 4:
    return uint64_t{1} << 40;
  case 5:
    return 0x7FFFFFFFFFFFFFFFull; // file systems that report no limit
  case 6:
    return in.U64();
  default:
    return (uint64_t{1} << 44) - (uint64_t{1} << 16); // NTFS
  }
}

uint32_t TotalFrames(FuzzInput &in) {
  switch (in.Pick(6)) {
  case 0:
    return 0;
  case 1:
    return in.U16();
  case 2:
    // The factor runs from 1 to 256, so the result lies between 1983 and 507648.
    return 1983u * (1 + in.U8());
  case 3:
    return 0xFFFFFFFFu;
  case 4:
    return 10000000u + in.U32() % 200000000u;
  default:
    return in.U32();
  }
}

uint32_t ChunkSize(FuzzInput &in) {
  switch (in.Pick(12)) {
  case 0:
    return 0;
  case 1:
  case 2:
    return in.U8();
  case 3:
    return in.U16();
  case 4:
    // Pick gives 0 to 2, so the size is 65535, 65536 or 65537, on both sides of 64 KiB.
    return 65535u + in.Pick(3);
  case 5:
    return uint32_t{1} << 20;
  case 6:
  case 7: {
    // The shift is 26, 27 or 28, which gives 64, 128 or 256 MiB; taking off 0 to 2 then yields odd
    // sizes too, such as 67108863.
    const uint32_t power = uint32_t{1} << (26 + in.Pick(3));
    return power - in.Pick(3);
  }
  case 8:
    return 0x7FFFFFFFu - in.U8();
  case 9:
    return 0xFFFFFFFFu - in.U8();
  case 10:
    return 0x80000000u - in.U16();
  default:
    return in.U32();
  }
}

uint16_t TwoCC(FuzzInput &in) {
  switch (in.Pick(8)) {
  case 0:
  case 1:
    return test::TwoCC("dc");
  case 2:
    return test::TwoCC("wb");
  case 3:
    return test::TwoCC("db");
  case 4:
    return test::TwoCC("pc");
  case 5:
    return 0x1F41; // written as "xx"
  case 6:
    return test::TwoCC("tx");
  default:
    return in.U16();
  }
}

uint32_t ChunkFlags(FuzzInput &in) {
  switch (in.Pick(6)) {
  case 0:
    return 0;
  case 1:
    return AVIIF_KEYFRAME;
  case 2:
    return AVIIF_NO_TIME;
  case 3:
    return AVIIF_KEYFRAME | AVIIF_NO_TIME;
  case 4:
    return AVIIF_LIST;
  default:
    return in.U32();
  }
}

std::optional<std::string> MarkerText(FuzzInput &in) {
  switch (in.Pick(7)) {
  case 0:
    return std::nullopt;
  case 1:
    return std::string();
  case 2:
  case 3: {
    std::string text(in.U8() % 40, 'a');
    for (char &c : text) {
      c = static_cast<char>(0x20 + in.U8() % 0x5F);
    }
    return text;
  }
  case 4: { // any bytes, high ones included, up to the first NUL
    std::string text;
    for (unsigned n = in.U8() % 32; n > 0; --n) {
      const auto c = static_cast<char>(in.U8());
      if (c == 0) {
        break;
      }
      text += c;
    }
    return text;
  }
  case 5:
    return std::string(7000, 'm');
  default:
    return std::string(100000 + in.U16(), 'M');
  }
}

AVIStreamHeader StreamHeader(FuzzInput &in, unsigned kind) {
  AVIStreamHeader header{};
  // The fourth type is drawn whatever the kind is, so a header takes these four bytes in each
  // case. The kind indexes the array directly and must be below 4.
  const uint32_t types[] = {test::Fcc("vids"), test::Fcc("auds"),
                            test::Fcc("txts"), in.U32()};
  header.fccType = types[kind];
  header.fccHandler = in.U32();
  header.dwFlags = in.Pick(2) == 0 ? 0 : in.U32();
  switch (in.Pick(4)) {
  case 0:
    header.dwRate = 25;
    header.dwScale = 1;
    break;
  case 1:
    break; // no rate: the writer picks one
  case 2:
    header.dwRate = 30000;
    header.dwScale = 1001;
    break;
  default:
    header.dwRate = in.U32();
    header.dwScale = in.U32();
    break;
  }
  header.dwLength = in.U32();
  header.dwSuggestedBufferSize = in.Pick(2) == 0 ? 0 : in.U32();
  header.dwSampleSize = in.U32();
  // Braces evaluate their elements from left to right, so the four draws keep a fixed order.
  header.rcFrame = {in.I32(), in.I32(), in.I32(), in.I32()};
  return header;
}

} // namespace sandrel::fuzz
