// The FRU image parsers of the VPD record builder: MTMS blocks, power FRU
// SEEPROM images and tagged keyword images.
#include <cstring>

#include "buildVPD.h"

namespace {

constexpr unsigned kLast = 255;  // last offset of a 256-byte image

// Copies at most n bytes (stopping after a zero byte) from src into dst and
// zero-fills the rest of those n places; dst must hold n bytes.
void copyText(char* dst, const std::uint8_t* src, std::size_t n) {
  std::size_t i = 0;
  for (; i < n; ++i) {
    dst[i] = static_cast<char>(src[i]);
    if (src[i] == 0) break;
  }
  for (; i < n; ++i) dst[i] = 0;
}

// The same for a field of a keyword image: at most `len` bytes from offset
// `at`, cut to the field's width (its last byte stays the terminator) and to
// the end of the image.
template <std::size_t W>
void copyField(char (&dst)[W], const std::uint8_t* image, unsigned at, unsigned len) {
  if (at > kLast) return;
  std::size_t n = len;
  if (n > W - 1) n = W - 1;
  if (n > kLast + 1 - at) n = kLast + 1 - at;
  copyText(dst, image + at, n);
}

// One bit per byte of the power image, least significant bit first: the
// bytes the FRU's own checksum covers.
constexpr std::uint8_t kSeepromChkSumMask[32] = {0xff, 0xff, 0xff, 0xff, 0x1f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0x00, 0xe0, 0xf0, 0xff, 0xff, 0x0f, 0x00, 0x00, 0xf0, 0xff, 0xff,
                                                 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00};

}  // namespace

int buildVPD::getMtms(const std::uint8_t* image, mtms& out) {
  if (image[0] == 0xFF) return -1;
  copyText(out.tm, image, 8);
  copyText(out.se, image + 8, 7);
  return 0;
}

int buildVPD::getCECMtms(const std::uint8_t* image, mtms& out) {
  if (image[0] == 0xFF) return -1;
  copyText(out.tm, image, 8);
  copyText(out.se, image + 9, 7);  // byte 8 separates the two
  return 0;
}

int buildVPD::getPowerFru(std::uint8_t* image, fru_stanza& out) {
  if (image[0] == 0xFF) return -1;
  const unsigned stored = image[254] * 256u + image[255];
  unsigned selected = 0, all = 0;
  for (unsigned i = 0; i < 254; ++i) {
    all += image[i];
    if (kSeepromChkSumMask[i / 8] & (1u << (i % 8))) selected += image[i];
  }
  // Either sum matching the stored one is enough.
  const int result = (selected == stored || all == stored) ? 0 : -2;
  copyText(out.cc, image + 1, 4);
  copyText(out.pn, image + 5, 7);
  copyText(out.ec, image + 12, 10);
  copyText(out.sn, image + 22, 11);
  // The FRU number is the part number behind one blank.
  image[4] = ' ';
  copyText(out.fn, image + 4, 8);
  return result;
}

int buildVPD::getSwitchFru(const std::uint8_t* image, fru_stanza& out) {
  if (image[0] == 0xFF) return -1;
  int result = 0;
  unsigned sum = 0;
  unsigned i = 0;
  while (i <= kLast) {
    if (image[i] == 0x82 && i + 1 <= kLast) {
      const unsigned L = image[i + 1];
      copyField(out.ds, image, i + 3, L);
      const unsigned q = i + 3 + L;
      if (q <= kLast && image[q] == 0x84) {
        // The checksum covers the keyword block from its tag up to the end
        // tag; a block without end tag cannot be checked.
        bool endTag = false;
        for (unsigned k = q; k <= kLast; ++k) {
          if (k > q && image[k] == 0x79) {
            endTag = true;
            break;
          }
          sum += image[k];
        }
        sum = (0u - sum) & 0xFF;
        if (!endTag) result = -2;
        const unsigned K = q + 1 <= kLast ? image[q + 1] : 0;
        unsigned j = q + 3;
        while (j < q + 3 + K && j + 2 <= kLast) {
          const unsigned n = image[j + 2];
          const std::uint8_t a = image[j], b = image[j + 1];
          if (a == 'P' && b == 'N') copyField(out.pn, image, j + 3, n);
          else if (a == 'E' && b == 'C') copyField(out.ec, image, j + 3, n);
          else if (a == 'F' && b == 'N') copyField(out.fn, image, j + 3, n);
          else if (a == 'S' && b == 'N') copyField(out.sn, image, j + 3, n);
          else if (a == 'C' && b == 'C') copyField(out.cc, image, j + 3, n);
          j += 3 + n;
        }
        i = j;
      } else {
        i = q + 1;
      }
    } else {
      ++i;
    }
    if (i + 1 <= kLast && image[i] == 0x79 && image[i + 1] != (sum & 0xFF)) result = -2;
  }
  return result;
}
