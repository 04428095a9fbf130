#include "ReferenceJpeg.h"

#include <csetjmp>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// libjpeg's fatal errors come back by longjmp to Guarded, whose steps hold no object with a
// destructor, and leave as an exception once the library's object is no longer in use.
struct ErrorTrap {
    // Must stay the first member: Jump casts the err pointer, which points here, back to the whole
    // ErrorTrap.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void Jump(j_common_ptr object)
{
    auto* trap = reinterpret_cast<ErrorTrap*>(object->err);
    // The text is made before the jump, while the object still holds the error's code and
    // parameters.
    trap->manager.format_message(object, trap->message);
    std::longjmp(trap->jump, 1);
}

// An error makes setjmp return a second time, with 1, and the throw then starts here instead of
// passing through libjpeg's C frames. The jump target is gone once Guarded returns, so a library
// call that can fail belongs inside the steps, run on the object that owns this trap.
template <typename Steps>
void Guarded(ErrorTrap& trap, const Steps& steps)
{
    if (setjmp(trap.jump) != 0)
        throw std::runtime_error(std::string("reference libjpeg codec: ") + trap.message);
    steps();
}

void Create(jpeg_compress_struct& info) { jpeg_create_compress(&info); }
void Create(jpeg_decompress_struct& info) { jpeg_create_decompress(&info); }

// A libjpeg compressor or decompressor with its error trap.
template <typename Info>
class LibraryObject {
public:
    LibraryObject()
    {
        // Set before creation, which can itself report an error through err. Only error_exit is
        // replaced, so warnings about damaged but decodable data do not throw.
        info.err = jpeg_std_error(&trap_.manager);
        trap_.manager.error_exit = Jump;
        Guarded(trap_, [this] { Create(info); });
    }
    ~LibraryObject() { jpeg_destroy(reinterpret_cast<j_common_ptr>(&info)); }
    // info.err points into this same object; a copy would still report to the original's trap.
    LibraryObject(const LibraryObject&) = delete;
    LibraryObject& operator=(const LibraryObject&) = delete;

    template <typename Steps>
    void Run(const Steps& steps) { Guarded(trap_, steps); }

    Info info{};

private:
    ErrorTrap trap_{};
};
using Compressor = LibraryObject<jpeg_compress_struct>;
using Decompressor = LibraryObject<jpeg_decompress_struct>;

// A buffer libjpeg allocated for jpeg_mem_dest.
struct LibraryBuffer {
    ~LibraryBuffer() { std::free(bytes); }
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
};

// With null bytes libjpeg allocates the destination; given a buffer and its size it writes there,
// and moves to a larger one of its own when that fills up.
void CompressRows(Compressor& compressor, const PixelRows& rows, const EncodeSettings& settings,
                  LibraryBuffer& destination)
{
    jpeg_compress_struct& info = compressor.info;
    compressor.Run([&] {
        jpeg_mem_dest(&info, &destination.bytes, &destination.size);
        info.image_width = static_cast<JDIMENSION>(rows.Width);
        info.image_height = static_cast<JDIMENSION>(rows.Height);
        info.input_components = rows.Components;
        info.in_color_space = rows.ColourSpace;
        // Reads the colour space set above and resets the other parameters, so the settings below
        // must follow it.
        jpeg_set_defaults(&info);
        info.dct_method = settings.Dct;
        jpeg_set_quality(&info, settings.Quality, TRUE);
        // RGB is stored as YCbCr with chroma factors of 1, so component 0 is luma and its factors
        // alone set the ratio: 2 by 2 leaves one chroma sample for each 2x2 block of pixels.
        if (rows.Components == 3) {
            info.comp_info[0].h_samp_factor = settings.LumaAcross;
            info.comp_info[0].v_samp_factor = settings.LumaDown;
        }
        if (settings.Progressive)
            jpeg_simple_progression(&info);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            // libjpeg's row type is not const, but the compressor only reads the row.
            JSAMPROW row = const_cast<JSAMPROW>(rows.Pixels + info.next_scanline * rows.Stride);
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
    });
}

} // namespace

std::vector<std::uint8_t> Encode(const PixelRows& rows, const EncodeSettings& settings)
{
    Compressor compressor;
    LibraryBuffer file;
    CompressRows(compressor, rows, settings, file);
    return {file.bytes, file.bytes + file.size};
}

std::size_t EncodeInto(const PixelRows& rows, const EncodeSettings& settings, std::span<std::uint8_t> buffer)
{
    Compressor compressor;
    LibraryBuffer file;
    file.bytes = buffer.data();
    file.size = buffer.size();
    try {
        CompressRows(compressor, rows, settings, file);
    } catch (...) {
        // The caller's memory must not reach LibraryBuffer's free, on this path as on the
        // successful one.
        if (file.bytes == buffer.data())
            file.bytes = nullptr;
        throw;
    }
    // An unchanged pointer means the file fitted. A 1200-byte file for a 1000-byte buffer ends in
    // memory of libjpeg's own, so the pointer differs, the call throws, and LibraryBuffer frees
    // that memory.
    if (file.bytes == buffer.data()) {
        file.bytes = nullptr; // not libjpeg's to free
        return file.size;
    }
    throw std::runtime_error("reference libjpeg codec: the file outgrew its buffer of " + std::to_string(buffer.size()) +
                             " bytes");
}

std::vector<std::uint8_t> EncodeJpegSampled(const SamplePicture& picture, int quality, int lumaAcross, int lumaDown,
                                            bool progressive)
{
    const PixelRows rows{picture.Width, picture.Height, picture.Components,
                         picture.Components == 1 ? JCS_GRAYSCALE : JCS_RGB, picture.Pixels.data(),
                         static_cast<std::size_t>(picture.Width) * picture.Components};
    return Encode(rows, {.Quality = quality, .Progressive = progressive, .LumaAcross = lumaAcross, .LumaDown = lumaDown});
}

std::vector<std::uint8_t> EncodeJpeg(const SamplePicture& picture, int quality, bool progressive, bool fullChroma)
{
    return fullChroma ? EncodeJpegSampled(picture, quality, 1, 1, progressive)
                      : EncodeJpegSampled(picture, quality, 2, 2, progressive);
}

std::vector<std::uint8_t> SolidJpeg(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                    int quality)
{
    SamplePicture picture{width, height, 3, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (std::size_t i = 0; i < picture.Pixels.size(); i += 3) {
        picture.Pixels[i] = red;
        picture.Pixels[i + 1] = green;
        picture.Pixels[i + 2] = blue;
    }
    return EncodeJpeg(picture, quality);
}

// Works on the quantised coefficients without going back to pixels, so no rounding is added.
std::vector<std::uint8_t> ToProgressive(std::span<const std::uint8_t> jpeg)
{
    Decompressor source;
    Compressor target;
    LibraryBuffer file;
    // The arrays belong to source, which must neither finish nor be destroyed before target has
    // written them.
    jvirt_barray_ptr* coefficients = nullptr;
    source.Run([&] {
        jpeg_mem_src(&source.info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&source.info, TRUE);
        coefficients = jpeg_read_coefficients(&source.info);
    });
    target.Run([&] {
        jpeg_mem_dest(&target.info, &file.bytes, &file.size);
        jpeg_copy_critical_parameters(&source.info, &target.info);
        // Follows the parameter copy, which resets the target to defaults and would drop the scan
        // script.
        jpeg_simple_progression(&target.info);
        jpeg_write_coefficients(&target.info, coefficients);
        // The coefficients are encoded here; jpeg_write_coefficients only sets up the work.
        jpeg_finish_compress(&target.info);
    });
    source.Run([&] { jpeg_finish_decompress(&source.info); });
    return {file.bytes, file.bytes + file.size};
}

void EntropyDecodeReference(std::span<const std::uint8_t> jpeg)
{
    Decompressor decompressor;
    decompressor.Run([&] {
        jpeg_mem_src(&decompressor.info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&decompressor.info, TRUE);
        jpeg_read_coefficients(&decompressor.info);
        jpeg_finish_decompress(&decompressor.info);
    });
}

// An error in the header leaves picture untouched; one while reading rows leaves it resized and
// partly filled.
void DecodeReferenceInto(std::span<const std::uint8_t> jpeg, SamplePicture& picture, const DecodeSettings& settings)
{
    Decompressor decompressor;
    jpeg_decompress_struct& info = decompressor.info;
    bool quantised = false;
    decompressor.Run([&] {
        jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&info, TRUE);
        // These choices go between the header, which sets defaults, and jpeg_start_decompress,
        // which fixes them and computes the output size.
        info.dct_method = JDCT_FLOAT;
        info.do_fancy_upsampling = settings.FancyUpsampling ? TRUE : FALSE;
        const bool grayscale = info.jpeg_color_space == JCS_GRAYSCALE;
        info.out_color_space = grayscale ? JCS_GRAYSCALE : JCS_RGB;
        quantised = grayscale && settings.QuantiseGray;
        if (quantised) {
            info.quantize_colors = TRUE;
            info.two_pass_quantize = FALSE;
            info.desired_number_of_colors = 236;
        }
        jpeg_start_decompress(&info);
    });
    picture.Width = static_cast<int>(info.output_width);
    picture.Height = static_cast<int>(info.output_height);
    picture.Components = info.output_components;
    const std::size_t stride = static_cast<std::size_t>(picture.Width) * picture.Components;
    picture.Pixels.resize(stride * static_cast<std::size_t>(picture.Height));
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(picture.Height));
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = picture.Pixels.data() + y * stride;
    decompressor.Run([&] {
        // A call may return fewer rows than asked for, so each one continues from output_scanline.
        while (info.output_scanline < info.output_height)
            jpeg_read_scanlines(&info, rows.data() + info.output_scanline, info.output_height - info.output_scanline);
    });
    // Must come before jpeg_finish_decompress, which releases the colormap. A pixel holding index
    // 5 becomes colormap[0][5].
    if (quantised) // palette indexes to the levels they stand for
        for (std::uint8_t& pixel : picture.Pixels)
            pixel = info.colormap[0][pixel];
    decompressor.Run([&] { jpeg_finish_decompress(&info); });
}

SamplePicture DecodeReference(std::span<const std::uint8_t> jpeg, const DecodeSettings& settings)
{
    SamplePicture picture;
    DecodeReferenceInto(jpeg, picture, settings);
    return picture;
}

std::map<int, HuffmanTable> LibraryDefaultHuffmanTables()
{
    Compressor compressor;
    // No destination or image size is needed, as nothing is compressed; setting the defaults is
    // enough to install the tables.
    compressor.Run([&] {
        compressor.info.input_components = 3;
        compressor.info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&compressor.info);
    });
    std::map<int, HuffmanTable> tables;
    auto take = [&](int key, const JHUFF_TBL* table) {
        HuffmanTable copy;
        int count = 0;
        // bits[i] counts the codes of length i, and entry 0 is unused. The counts add up to the
        // number of values: 2 codes of length 2 and 3 of length 3 mean 5 values to copy.
        for (int i = 1; i <= 16; ++i) {
            copy.Bits.push_back(table->bits[i]);
            count += table->bits[i];
        }
        copy.Values.assign(table->huffval, table->huffval + count);
        tables[key] = copy;
    };
    for (int index = 0; index < 2; ++index) {
        // The high digit is the class and the low one the index, so AC table 1 gets key 0x11.
        take(0x00 | index, compressor.info.dc_huff_tbl_ptrs[index]);
        take(0x10 | index, compressor.info.ac_huff_tbl_ptrs[index]);
    }
    return tables;
}
