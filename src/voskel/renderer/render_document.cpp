/*
 * Renders one job: checks its values, resolves its options, lays out the pages, converts the
 * document if the printer needs another language, and writes the result between the printer's
 * job-control header and trailer. PcdOptions is shared along the way and may be changed by the
 * layout step, so the layout has to come before the writing. Intermediate files live in a working
 * directory beside the output. The output file itself is removed again unless the whole job
 * succeeds, so a failed job leaves no partial result.
 */
#include "voskel/renderer/render_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>

#include "commons/log.h"
#include "felmar/compose.h"
#include "pjl/reader.h"
#include "voskel/assets/printer_definitions.h"
#include "voskel/formatter/formatter.h"
#include "voskel/options/debug_text.h"
#include "voskel/renderer/convert.h"
#include "voskel/util/work_dir.h"
#include "wire/debug_text.h"

namespace voskel {
namespace {

constexpr std::string_view kLogTarget = "voskel";
constexpr std::size_t kChunk = 8192;

namespace pdf_log {
// The log macros take whichever kLogTarget is in scope. A using-declaration inside a small block
// therefore switches the target for just the lines in that block.
constexpr std::string_view kLogTarget = "voskel::pdf";
}

using commons::Err;
using Status = commons::Result<void, RenderError>;

RenderError io(std::error_code code) {
    return RenderError::io(IoError(code));
}

// A file rendering writes (the output, a document for a converter): created 0600, buffered, and removed
// again unless finished.
class OutputFile {
public:
    static commons::Result<OutputFile, RenderError> create(const std::filesystem::path& path) {
        // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the
        // job's data is not written through a link. O_CLOEXEC keeps the descriptor out of programs
        // started later, such as a converter.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return Err{RenderError::io(IoError::from_errno(errno))};
        // The mode given to open applies only to a file it creates. An existing file keeps its old
        // permissions, so they are set here explicitly.
        if (::fchmod(fd, 0600) != 0) {
            // Saved first because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return Err{RenderError::io(IoError::from_errno(error))};
        }
        return OutputFile(path, fd);
    }
    // The moved-from object is left with descriptor -1, so just one of the two closes the file.
    OutputFile(OutputFile&& other) noexcept
        : path_(std::move(other.path_)),
          fd_(std::exchange(other.fd_, -1)),
          buffer_(std::move(other.buffer_)),
          done_(other.done_) {}
    OutputFile& operator=(OutputFile&&) = delete;
    // Runs on each early return of the callers too: without a successful finish() the descriptor
    // is closed and the partial file deleted. A failure to delete is ignored, as a destructor has
    // nobody to report it to.
    ~OutputFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!done_ && !path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }

    // Flushing before the new data is added keeps the bytes in order. With 60000 bytes buffered, a
    // chunk of 8192 would make 68192, more than the 65536 allowed, so the buffer is written out
    // first. Data of 65536 bytes or more bypasses the buffer, which is empty by then: either it
    // was just flushed or it held nothing.
    Status write(std::string_view data) {
        if (buffer_.size() + data.size() > kBuffer) VORTA_TRY(flush());
        if (data.size() >= kBuffer) return write_through(data);
        buffer_.append(data);
        return {};
    }

    // Flushes and closes; the file stays.
    Status finish() {
        VORTA_TRY(flush());
        // The descriptor is given up before close, so the destructor does not close it a second
        // time. If close reports an error, done_ stays false and the destructor removes the file.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return Err{RenderError::io(IoError::from_errno(errno))};
        done_ = true;
        return {};
    }

private:
    static constexpr std::size_t kBuffer = 64 * 1024;

    OutputFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) { buffer_.reserve(kBuffer); }

    Status flush() {
        VORTA_TRY(write_through(buffer_));
        buffer_.clear();
        return {};
    }

    Status write_through(std::string_view data) {
        // write may take only part of the data, so the loop drops what was accepted and goes on
        // with the rest. A call interrupted by a signal before writing anything is repeated.
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return Err{RenderError::io(IoError::from_errno(errno))};
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    std::filesystem::path path_;
    int fd_ = -1;
    std::string buffer_;
    bool done_ = false;
};

// Job values end up inside header lines such as "@PJL SET key=value", where a line feed would end
// the line and start another command, and a quote would end a quoted value. Tabs are refused along
// with the other control characters. Ordinary UTF-8 text passes: "ä" is 0xC3 0xA4 and matches none
// of the tests.
bool forbidden_in_header(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f || c == '"') return true;
        // C1 controls, U+0080 to U+009F, in UTF-8.
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return true;
    }
    return false;
}

std::string quoted_text(std::string_view text) {
    std::string out;
    wire::debug::StringSink sink(out);
    wire::debug::Formatter f(sink);
    f.str(text);
    return out;
}

// Booklet (step 5) or page processing (step 6); the source the job goes on with.
std::filesystem::path lay_out(const std::filesystem::path& source, const std::filesystem::path& scratch,
                              const RenderOptions& options, PcdOptions& pcd) {
    // A booklet excludes the page processing below: rotation, output page size and
    // software-collated copies are not applied on this path, and pcd.copies keeps its value.
    if (pcd.booklet_layout) {
        const BookletParams params{.reverse_stitch = options.reverse_stitch,
                                   .reverse_signature = pcd.reverse_signature,
                                   .upscale = true,
                                   .scale = pcd.scale};
        auto size = felmar::source_page_size(source, true);
        // Layout problems do not fail the job. The original source is handed back and printed as
        // it is, with a warning in the log.
        if (!size) {
            LOG_WARN("Booklet rendering failed: {}, printing anyway without it", size.error());
            return source;
        }
        {
            using pdf_log::kLogTarget;
            LOG_DEBUG("Creating booklet from {} to {}, page size: {}x{}, params: {}", source.string(), scratch.string(),
                      size->width, size->height, params);
        }
        auto done = felmar::compose_nup_pages(source, scratch, felmar::ComposeParams::for_booklet(params));
        if (!done) {
            LOG_WARN("Booklet rendering failed: {}, printing anyway without it", done.error().to_string());
            return source;
        }
        LOG_DEBUG("Booklet rendered successfully");
        return scratch;
    }

    const std::int32_t collated_copies =
        pcd.collation == Collation::SoftwareCollated ? static_cast<std::int32_t>(pcd.copies) : 0;
    // Nothing to change means no pass over the PDF. Duplex and fit_plot do not trigger one by
    // themselves; they only shape a pass that runs for another reason. One software-collated copy
    // does not count either, since repeating the document starts at 2.
    if (!pcd.rotation && !pcd.scale && !pcd.output_page_size && collated_copies < 2) return source;
    const ProcessParams params{.rotation = pcd.rotation.value_or(Rotation::Rot0),
                               .duplex = pcd.duplex,
                               .collated_copies = collated_copies,
                               .scale = pcd.scale,
                               .output_page_size = pcd.output_page_size,
                               .fit_plot = pcd.fit_plot};
    LOG_DEBUG("Processing PDF with parameters: {}", params);
    auto size = felmar::source_page_size(source, false);
    if (!size) {
        LOG_WARN("PDF processing failed: {}, printing anyway without it", size.error());
        return source;
    }
    {
        using pdf_log::kLogTarget;
        LOG_DEBUG("Processing PDF from {} to {}, page size: {}x{}, rotation: {}, collated_copies: {}", source.string(),
                  scratch.string(), size->width, size->height, params.rotation, collated_copies);
    }
    auto done = felmar::compose_nup_pages(source, scratch, felmar::ComposeParams::for_processing(params));
    if (!done) {
        // The copies stay with the printer, so that a software-collated job is not printed once.
        LOG_WARN("PDF processing failed: {}, printing anyway without it", done.error().to_string());
        return source;
    }
    if (collated_copies >= 2) {
        // The document now holds every copy: the printer makes one.
        pcd.copies = 1;
        // The copies variable was already put among the PJL options with the old count, so it is
        // rewritten from the new one. If the job has no such entry, none is added.
        if (auto variable = formatter::copies_pjl_variable(options, true)) {
            if (auto it = pcd.pjl_options.find(std::string(*variable)); it != pcd.pjl_options.end())
                it->second = std::to_string(pcd.copies);
        }
    }
    return scratch;
}

// The document to write: its first bytes, which go out before the rest, and a reader of the rest.
struct Data {
    std::string pending;
    pjl::FileReader reader;
    std::optional<std::filesystem::path> converted;  // the converter's file, deleted when the job is written
};

// Deletes the converter's file when the job is written or has failed.
void delete_converted(const Data& data) {
    if (!data.converted) return;
    std::error_code error;
    std::filesystem::remove(*data.converted, error);
    if (error) {
        using renderer::kLogTarget;
        LOG_ERROR("Cannot delete temporary file: {}", error.message());
    }
}

// Steps 9 and 10 over a reader: the first 9 bytes after a job-control header, if there is one.
commons::Result<std::string, RenderError> first_bytes(pjl::FileReader& reader, bool* had_header = nullptr) {
    auto head = reader.read_exact(pjl::kUel.size());
    if (!head) return Err{io(head.error())};
    if (*head != pjl::kUel) return std::move(*head);
    if (had_header) *had_header = true;
    LOG_DEBUG("Skipping PJL headers");
    if (auto skipped = pjl::skip_header(reader); !skipped) return Err{io(skipped.error())};
    head = reader.read_exact(pjl::kUel.size());
    if (!head) return Err{io(head.error())};
    return std::move(*head);
}

// The document without its job-control header, for a converter: Ghostscript takes a PDF behind a
// header of more than about a kilobyte for something else and fails.
Status write_document(std::string_view head, pjl::FileReader& reader, const std::filesystem::path& path) {
    VORTA_TRY_ASSIGN(OutputFile out, OutputFile::create(path));
    // The reader is already past the head, so it has to be written first or the copy would lack
    // its first 9 bytes, including the file signature.
    VORTA_TRY(out.write(head));
    std::array<char, kChunk> chunk;
    while (true) {
        auto n = reader.read(chunk);
        if (!n) return Err{io(n.error())};
        // Zero bytes read marks the end. The copy is kept only through this finish(); on any error
        // before it, the destructor deletes the file.
        if (*n == 0) return out.finish();
        VORTA_TRY(out.write(std::string_view(chunk.data(), *n)));
    }
}

commons::Result<pjl::FileReader, RenderError> open_reader(const std::filesystem::path& path) {
    auto reader = pjl::FileReader::open(path);
    if (!reader) return Err{io(reader.error())};
    return std::move(*reader);
}

// Step 12: the data to write for the output type.
commons::Result<Data, RenderError> data_for(const std::filesystem::path& source, const RenderOptions& options,
                                            const PcdOptions& pcd, const assets::PrinterCommandDefinition& definition,
                                            const util::WorkDir& work) {
    {
        using renderer::kLogTarget;
        LOG_DEBUG("Checking and converting source file");
    }
    VORTA_TRY_ASSIGN(pjl::FileReader reader, open_reader(source));
    bool had_header = false;
    VORTA_TRY_ASSIGN(std::string head, first_bytes(reader, &had_header));
    // Both signatures are 5 characters long, so the 9 bytes in `head` are enough to tell them
    // apart. Any header in front has been skipped by now, so the test sees the document itself.
    const bool pdf = head.starts_with("%PDF-");
    if (!pdf && !head.starts_with("%!PS-")) {
        LOG_ERROR("Not a PDF or PS file!");
        return Err{RenderError::message("Not a PDF or PS file!")};
    }
    const OutputType type = options.output_type;
    bool needs_conversion = false;
    switch (type) {
        case OutputType::Raw: LOG_DEBUG("Raw printing"); break;
        case OutputType::Postscript:
        case OutputType::Pdf:
            // Converts exactly when the input is the other language. A PDF for a PostScript
            // printer gives true == true, PostScript input for a PDF printer gives false == false,
            // and both convert; a PDF for a PDF printer gives true == false and passes through.
            needs_conversion = pdf == (type == OutputType::Postscript);
            if (!needs_conversion) LOG_DEBUG("No conversion needed");
            break;
        case OutputType::Pcl6: needs_conversion = true; break;
        case OutputType::PwgRaster:
        case OutputType::UrfRaster:
            if (!pdf) {
                LOG_ERROR("Raster output is only supported for PDF input");
                return Err{RenderError::message("Raster output is only supported for PDF input")};
            }
            needs_conversion = true;
            break;
        case OutputType::Pcl6Raster:
            if (!pdf) {
                LOG_ERROR("PCL6 raster output is only supported for PDF input");
                return Err{RenderError::message("PCL6 raster output is only supported for PDF input")};
            }
            needs_conversion = true;
            break;
    }
    // Without a conversion the open reader is passed on, together with the bytes already taken
    // from it.
    if (!needs_conversion) return Data{std::move(head), std::move(reader), std::nullopt};

    // The converter reads the source directly unless a header had to be skipped; only then is a
    // stripped copy made in the working directory.
    std::filesystem::path document = source;
    if (had_header) {
        document = work.new_path();
        VORTA_TRY(write_document(head, reader, document));
    }
    { auto closed = std::move(reader); }  // the source is closed before a conversion
    auto converted = renderer::convert(document, pcd, definition, type, work);
    // Only the stripped copy is deleted, never the source. This comes before the check of the
    // result, so the copy goes after a failed conversion as well.
    if (document != source) {
        std::error_code ignored;
        std::filesystem::remove(document, ignored);
    }
    if (!converted) return Err{std::move(converted).error()};
    VORTA_TRY_ASSIGN(pjl::FileReader data, open_reader(*converted));
    // `pending` starts out empty because this reader is at the beginning of the converted file;
    // for PDF and PostScript it stays that way.
    Data out{{}, std::move(data), std::move(*converted)};
    if (type == OutputType::Pcl6 || type == OutputType::Pcl6Raster) {
        // Only the definition's header reaches the printer: the converter's own is dropped.
        auto pending = first_bytes(out.reader);
        if (!pending) {
            // The caller gets no Data on this path and could not delete the converted file, so it
            // is done here.
            delete_converted(out);
            return Err{std::move(pending).error()};
        }
        out.pending = std::move(*pending);
    }
    return out;
}

// A line may arrive in several pieces, so copying goes on until a piece ends in a line feed. A
// last line without one is copied too; the empty piece that follows sets `ended`.
Status copy_line(pjl::FileReader& reader, OutputFile& out, bool& ended) {
    while (true) {
        auto piece = reader.line_piece();
        if (!piece) return Err{io(piece.error())};
        if (piece->empty()) {
            ended = true;
            return {};
        }
        VORTA_TRY(out.write(*piece));
        if (piece->back() == '\n') return {};
    }
}

// Step 13.3: the PostScript option block, after the first line that begins "%%EndProlog" or
// "%%BeginSetup"; a document with neither gets none.
Status write_postscript_options(Data& data, OutputFile& out, const PcdOptions& pcd,
                                const assets::PrinterCommandDefinition& definition) {
    LOG_DEBUG("Rendering Postscript options");
    bool ended = false;
    while (!ended) {
        // 12 is the length of "%%BeginSetup", the longer of the two markers ("%%EndProlog" has
        // 11). Peeking leaves the bytes in the reader, so copy_line still writes the whole line.
        auto start = data.reader.peek(12);
        if (!start) return Err{io(start.error())};
        const bool end_prolog = start->starts_with("%%EndProlog");
        const bool begin_setup = start->starts_with("%%BeginSetup");
        VORTA_TRY(copy_line(data.reader, out, ended));
        if (!end_prolog && !begin_setup) continue;

        std::string block;
        // After "%%EndProlog" the block brings its own setup section, opened here and closed at
        // the end. After "%%BeginSetup" it goes inside the section the document has just opened,
        // and the document closes that itself.
        if (end_prolog) block += "%%BeginSetup\n";
        LOG_DEBUG("Found %%BeginSetup, inserting PCD options");
        block += "%%BeginZEPOptions\n";
        // For 3 copies the block begins "3/languagelevel where", which leaves the 3 on the stack
        // for whichever branch runs. Language level 2 and above sets NumCopies through
        // setpagedevice; older interpreters get #copies in userdict. One copy is the default and
        // needs no code.
        if (pcd.copies >= 2) {
            LOG_DEBUG("Rendering PS copies: {}", pcd.copies);
            block += std::to_string(pcd.copies) +
                     "/languagelevel where{pop languagelevel 2 ge}{false}ifelse\n"
                     "{1 dict begin/NumCopies exch def currentdict end setpagedevice}\n"
                     "{userdict/#copies 3 -1 roll put}ifelse\n\n";
        }
        for (const auto& c : assets::option_commands(definition, pcd.options, assets::PrinterCommandType::PostScript)) {
            // The "[" pushes a mark, "stopped" catches an error raised by the option's command,
            // and "cleartomark" removes whatever is left on the stack. An option the printer
            // rejects therefore does not abort the document.
            block += "[{\n%%BeginFeature: *";
            block += c.option;
            block += " ";
            block += c.choice;
            block += "\n";
            block += c.command;
            block += "\n%%EndFeature\n} stopped cleartomark\n";
        }
        block += "%%EndZEPOptions\n";
        if (end_prolog) block += "%%EndSetup\n";
        // Returning here limits the block to the first marker. The remaining lines are left in the
        // reader for copy_rest.
        return out.write(block);
    }
    return {};
}

Status copy_rest(Data& data, OutputFile& out) {
    std::array<char, kChunk> chunk;
    while (true) {
        auto n = data.reader.read(chunk);
        if (!n) return Err{io(n.error())};
        if (*n == 0) return {};
        VORTA_TRY(out.write(std::string_view(chunk.data(), *n)));
    }
}

Status write_job(Data& data, OutputFile& out, const RenderOptions& options, const PcdOptions& pcd,
                 const assets::PrinterCommandDefinition& definition) {
    // The header needs both its opening and its switch to the interpreter; with one missing,
    // neither is written, nor are the PJL lines. The same flag decides on the closing part, so the
    // job never ends a header it did not begin. PWG and URF raster go out without job control.
    const bool header = !definition.jcl_begin.empty() && !definition.jcl_to_interpreter.empty() &&
                        options.output_type != OutputType::PwgRaster && options.output_type != OutputType::UrfRaster;
    if (header) {
        VORTA_TRY(out.write(definition.jcl_begin));
        // The PJL lines must stand between the opening and the switch to the interpreter, since
        // whatever follows the switch is read as document data. The definition's own commands come
        // first, then the job's variables in the map's unspecified order.
        for (const auto& c : assets::option_commands(definition, pcd.options, assets::PrinterCommandType::Pjl))
            VORTA_TRY(out.write(c.command));
        for (const auto& [key, value] : pcd.pjl_options)
            VORTA_TRY(out.write("@PJL SET " + key + "=" + value + "\n"));
        VORTA_TRY(out.write(definition.jcl_to_interpreter));
    }
    // The first bytes go out before the option search, which starts at the reader's position. For
    // an unconverted PostScript file that is 9 bytes into the first line.
    VORTA_TRY(out.write(data.pending));
    if (options.output_type == OutputType::Postscript) VORTA_TRY(write_postscript_options(data, out, pcd, definition));
    LOG_DEBUG("render data");
    VORTA_TRY(copy_rest(data, out));
    if (header) VORTA_TRY(out.write(definition.jcl_end));
    return {};
}

}  // namespace

// Reports the first unacceptable value and stops. A refused key is quoted in the message, but a
// refused value or tracking id is not repeated there.
Status check_job_values(const RenderOptions& options) {
    constexpr std::string_view kWhy = "control characters, double quotes and escapes are not allowed";
    for (const auto& [key, value] : options.pjl_options) {
        if (forbidden_in_header(key) || forbidden_in_header(value))
            return Err{RenderError::message(fmt::format("Invalid PJL option {}: {}", quoted_text(key), kWhy))};
    }
    if (options.job_tracking_id && forbidden_in_header(*options.job_tracking_id))
        return Err{RenderError::message(fmt::format("Invalid job tracking id: {}", kWhy))};
    for (const auto& [key, value] : options.extra_options) {
        // Extra options are tested only where the formatter treats them as ticket options; other
        // keys are passed over here.
        if (formatter::is_ticket_option(key) && (forbidden_in_header(key) || forbidden_in_header(value)))
            return Err{RenderError::message(fmt::format("Invalid job option {}: {}", quoted_text(key), kWhy))};
    }
    return {};
}

// The steps run in a fixed order, and the checks that need no file come first: an unsupported
// printer or a refused value ends the job before anything is created.
Status render_document(const std::filesystem::path& source, const std::filesystem::path& output,
                       const RenderOptions& options) {
    const auto* definition = assets::find_printer_command_definition(options.vendor, options.output_type);
    if (!definition) return Err{RenderError::not_implemented()};
    VORTA_TRY(check_job_values(options));
    auto formatted = formatter::format_job_options(source, options);
    if (!formatted) return Err{RenderError::io(std::move(formatted).error())};
    PcdOptions pcd = std::move(*formatted);
    LOG_DEBUG("Render options: {}", pcd);

    // Made absolute first because a bare name such as "out.ps" has an empty parent path; this way
    // it resolves to the current directory.
    auto work = util::WorkDir::create(std::filesystem::absolute(output).parent_path());
    if (!work) return Err{RenderError::io(work.error())};
    auto scratch = work->scratch_file();
    if (!scratch) return Err{RenderError::io(scratch.error())};
    const std::filesystem::path working_source = lay_out(source, *scratch, options, pcd);

    // From here on `out` owns the output file, so an error in conversion or writing removes it
    // again when the function returns.
    VORTA_TRY_ASSIGN(OutputFile out, OutputFile::create(output));
    VORTA_TRY_ASSIGN(Data data, data_for(working_source, options, pcd, *definition, *work));
    // The result is held rather than returned at once, so that the reader is closed and the
    // converted file deleted after a failed write as well.
    Status written = write_job(data, out, options, pcd, *definition);
    { auto closed = std::move(data.reader); }
    delete_converted(data);
    VORTA_TRY(std::move(written));
    // Reached only when everything was written. This flushes the last buffered bytes and makes the
    // file permanent, so its error counts as the job's.
    return out.finish();
}

}  // namespace voskel
