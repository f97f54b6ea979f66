// A log file decoded on the calling thread.
#include "decode/decode_log_file.h"

#include "decode/record_loop.h"

#include <cerrno>

namespace kivo {

DecodeResult DecodeLogStream(std::FILE* input, std::optional<std::uint64_t> size, ByteSink& sink,
                             DecoderContext& context, const DecodeControl& control)
{
    return DecodeRecords(input, size, sink, context, control, [&context](ByteSink&, OutputBuffer& out, DecodeResult& result) {
        return std::make_unique<InlineStep>(out, context, result);
    });
}

namespace {

// The size of what is left of a stream: from where it stands to its end.
std::optional<std::uint64_t> MeasureRest(std::FILE* input)
{
#ifdef _WIN32
    const __int64 start = _ftelli64(input);
    if (start < 0 || _fseeki64(input, 0, SEEK_END) != 0)
        return std::nullopt;
    const __int64 end = _ftelli64(input);
    _fseeki64(input, start, SEEK_SET);
#else
    const off_t start = ::ftello(input);
    if (start < 0 || ::fseeko(input, 0, SEEK_END) != 0)
        return std::nullopt;
    const off_t end = ::ftello(input);
    ::fseeko(input, start, SEEK_SET);
#endif
    return end > start ? static_cast<std::uint64_t>(end - start) : 0;
}

}  // namespace

DecodeResult DecodeLogFile(std::FILE* input, std::FILE* output, DecoderContext& context, const DecodeControl& control)
{
    StreamSink sink(output);
    DecodeResult result = DecodeLogStream(input, MeasureRest(input), sink, context, control);
    // Buffered bytes reach the file only now, so a full disk may show first here.
    if (std::fflush(output) != 0 && result.status == DecodeStatus::Ok) {
        result.status = DecodeStatus::WriteFailed;
        result.error = errno != 0 ? errno : EIO;
    }
    return result;
}

}  // namespace kivo
