#pragma once
// The pixels of one source row of a YCbCr picture at the columns a nearest-neighbour stretch
// shows, made from the component planes exactly as libjpeg's own full decode makes them (its
// defaults: "fancy" upsampling, YCbCr to RGB by its fixed-point tables), so that picking first
// and converting after gives the bytes that converting everything and picking after gives.
//
// libjpeg's rules, as its decode applies them:
// - Chroma halved across (4:2:2): of the two output samples a chroma sample makes, each is
//   (3 * the nearer sample + the farther one + bias) / 4 with the farther one the next sample
//   outward on that output's side, bias 1 on the left output and 2 on the right one.
// - Halved both ways (4:2:0): first down, per chroma column, 3 * the nearer row + the farther row
//   (the row above for an even output row, below for an odd one); then across as above on these
//   sums, divided by 16, with bias 8 on the left output and 7 on the right one.
// - At the edges the farther sample or row is the edge one itself; the plane ends at its last
//   sample inside the picture, not at the padding of its last block.
// - Colour: R = Y + 1.402 (Cr - 128), G = Y - 0.34414 (Cb - 128) - 0.71414 (Cr - 128),
//   B = Y + 1.772 (Cb - 128), each constant scaled by 2^16 and rounded to the nearest integer;
//   R and B round their product by adding 2^15 before the shift, G adds 2^15 to the sum of its
//   two products; then each is clamped to 0..255.
//
// Here the rule across is applied first, to each chroma row a shown row needs, and the rule down
// after, to those sums: both rules are sums with whole weights before the one shift, so
// 3 * (3 * nearer row + farther row) at the nearer column + the same at the farther column equals
// 3 * (the nearer row's sum across) + the farther row's sum across, to the bit. A chroma row's sums
// across are made once, though two or three shown rows read them.

#include "jpeg/JpegDecoder.h"

#include <QRgb>

#include <cstdint>
#include <vector>

class YCbCrPicking {
public:
    // Whether a picture of this header is shown this way: YCbCr with chroma at full resolution,
    // halved across, or halved both ways, and more than two chroma samples wide where halved
    // (libjpeg doubles narrower rows without the filter).
    static bool Covers(const JpegHeader& header);

    // decoder gives the planes of a picture Covers takes; the stretch is to targetWidth columns.
    YCbCrPicking(JpegDecoder& decoder, JpegChromaSampling chroma, int targetWidth);

    // Writes the targetWidth opaque pixels of source row sourceRow, reading the bands that row
    // needs. Rows come in ascending order. Throws EJPEG as the decoder does.
    void PickRow(int sourceRow, QRgb* out);

    // Where chroma is halved across: for sixteen neighbouring target columns, four 16-byte
    // stretches of the luma row and of a chroma row, four columns each, that hold their samples,
    // the byte shuffles that take the samples out of them, and each column's bias of the rule.
    // Public only for the vector loops beside the class, which read them.
    struct Window {
        std::int32_t lumaStart[4];   // in samples
        std::int32_t chromaStart[4]; // in samples
        // [0] for the columns 0-3 and 4-7 (the two halves of a vector), [1] for 8-11 and 12-15.
        std::uint8_t lumaShuffle[2][32];
        // The nearer samples of its four columns as words, then the farther ones.
        std::uint8_t chromaShuffle[2][32];
        // Less 128 * 16, the centre taken off before the shift; in the vectors' order of columns.
        std::int16_t bias[16];
    };
    // The same with AVX-512 VBMI for thirty-two neighbouring target columns: their samples lie
    // within 128 bytes of the luma row and of a chroma row, which two-table byte permutes take
    // them out of as words, in the vectors' order.
    struct alignas(64) WideWindow {
        std::uint8_t lumaIndex[64];
        std::uint8_t nearerIndex[64];
        std::uint8_t fartherIndex[64];
        std::int16_t bias[32];
        std::int32_t lumaStart;
        std::int32_t chromaStart;
    };

private:
    // The windows of every whole thirty-two target columns where the processor has AVX-512 VBMI
    // and each thirty-two columns' samples fit one; else those of every whole sixteen columns,
    // or none where some four columns' samples lie too far apart or the processor has no AVX2.
    void MakeWindows();
    bool MakeWideWindows();

    void ReadBandsFor(int lumaRow, int lowestChromaRow);
    // The sums across of both chroma components' row chromaRow: per target column, 3 * its
    // nearer sample + its farther one; within the windowed columns in the vectors' order. Valid
    // until the sums of a row two further on are asked for.
    struct RowSums {
        int chromaRow = -1;
        std::vector<std::uint16_t> cb;
        std::vector<std::uint16_t> cr;
    };
    const RowSums& SumsAcross(int chromaRow);

    JpegDecoder& decoder_;
    JpegChromaSampling chroma_;
    // Per target column, its luma column; where chroma is halved across, its nearer and farther
    // chroma column and the bias of the rule for its side of the chroma sample.
    std::vector<int> lumaColumn_;
    std::vector<int> nearerColumn_;
    std::vector<int> fartherColumn_;
    std::vector<int> bias_;
    std::vector<WideWindow> wideWindows_;
    std::vector<Window> windows_;
    // The sums across of the last two chroma rows asked for, in slots by the row's parity: a
    // shown row needs two neighbouring rows at most.
    RowSums sumsAcross_[2];
    // Where chroma is not halved: the picked samples of the row.
    std::vector<int> y_;
    std::vector<int> cb_;
    std::vector<int> cr_;
};
