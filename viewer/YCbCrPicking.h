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

#include "jpeg/JpegPlaneDecoder.h"

#include <QRgb>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class YCbCrPicking {
public:
    // Whether a picture of this header is shown this way: YCbCr with chroma at full resolution,
    // halved across, or halved both ways, and more than two chroma samples wide where halved
    // (libjpeg doubles narrower rows without the filter).
    static bool Covers(const JpegHeader& header);

    // decoder gives the planes of a picture Covers takes; the stretch is to targetWidth columns.
    YCbCrPicking(JpegPlaneDecoder& decoder, JpegChromaSampling chroma, int targetWidth);

    // Writes the targetWidth opaque pixels of source row sourceRow, reading the bands that row
    // needs. Rows come in ascending order. Throws EJPEG as the decoder does.
    void PickRow(int sourceRow, QRgb* out);

    // Where chroma is halved across: the windows of every whole group of neighbouring target
    // columns, as many as a vector holds in 16-bit lanes, where each four columns find their luma
    // samples within 16 bytes of the luma row and their nearer and farther chroma samples within
    // 16 bytes of a chroma row. Each 128-bit block of a vector takes two windows' samples out of
    // them by byte shuffles, so a group of 8 * blocks columns costs two loads a block and row
    // instead of a load a sample. Public only for the vector loops beside the class, which read
    // them.
    struct Windows {
        std::size_t blocks = 0; // 128-bit blocks of the loops' vectors; 0 where they have none
        std::size_t groups = 0;
        // Per group, 2 * blocks windows: window w holds columns 4w to 4w + 3 of the group, and
        // its samples go to words 0-3 (w < blocks) or 4-7 (the rest) of block w % blocks.
        std::vector<std::int32_t> lumaStart;   // in samples
        std::vector<std::int32_t> chromaStart; // in samples
        // Per group, two vectors' byte shuffles, the first for the windows below blocks. A chroma
        // shuffle gives its window's four nearer samples as words, then the four farther ones.
        std::vector<std::uint8_t> lumaShuffle;
        std::vector<std::uint8_t> chromaShuffle;
        // Per group and column, in the vectors' order: the bias of the rule less 128 * 16, the
        // centre taken off before the shift.
        std::vector<std::int16_t> bias;
    };

    // The loops, built once for each vector instruction set by Highway; the processor's best are
    // chosen once per picture.
    struct Kernels {
        std::size_t blocks; // Windows::blocks the windowed loops take; 0 where there are none
        // The sums across of both chroma rows for the windowed columns.
        void (*sumAcrossWindowed)(const std::uint8_t* cbRow, const std::uint8_t* crRow, const Windows& windows,
                                  std::uint16_t* cbSums, std::uint16_t* crSums);
        // The rule down and the conversion for the windowed columns.
        void (*pickHalvedWindowed)(const std::uint8_t* luma, const std::uint16_t* cbNearer,
                                   const std::uint16_t* cbFarther, const std::uint16_t* crNearer,
                                   const std::uint16_t* crFarther, const Windows& windows, QRgb* out);
        // The same column by column, for the columns past the windows.
        void (*sumAcross)(const std::uint8_t* row, const int* nearer, const int* farther, std::uint16_t* sums,
                          std::size_t count);
        void (*pickHalved)(const std::uint8_t* luma, const std::uint16_t* cbNearer, const std::uint16_t* cbFarther,
                           const std::uint16_t* crNearer, const std::uint16_t* crFarther, const int* column,
                           const int* bias, QRgb* out, std::size_t count);
        // The conversion of samples picked at full chroma resolution.
        void (*convertFull)(const int* y, const int* cb, const int* cr, QRgb* out, std::size_t count);
    };

    // For the tests, which run every kernel: the names of the kernels this processor runs, the
    // best first and the baseline last; and the one the pickings made after it use, for the
    // whole process (an empty name gives back the processor's best).
    static std::vector<std::string> KernelNames();
    static void UseKernel(const std::string& name);

private:
    // The windows for the kernels' vectors, or none where some four columns' samples lie too
    // far apart or the kernels have no windowed loops.
    void MakeWindows();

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

    JpegPlaneDecoder& decoder_;
    JpegChromaSampling chroma_;
    // Per target column, its luma column; where chroma is halved across, its nearer and farther
    // chroma column and the bias of the rule for its side of the chroma sample.
    std::vector<int> lumaColumn_;
    std::vector<int> nearerColumn_;
    std::vector<int> fartherColumn_;
    std::vector<int> bias_;
    Kernels kernels_;
    Windows windows_;
    // The sums across of the last two chroma rows asked for, in slots by the row's parity: a
    // shown row needs two neighbouring rows at most.
    RowSums sumsAcross_[2];
    // Where chroma is not halved: the picked samples of the row.
    std::vector<int> y_;
    std::vector<int> cb_;
    std::vector<int> cr_;
};
