// Opening a log file and its output around the decoder.
#include "run/file_decoding.h"

#include "files/input_file.h"
#include "parallel/record_pipeline.h"

namespace kivo {
namespace {

// Carries one log file from its path to a DecodeResult: the input is opened first, then any output
// transaction, and the records are decoded on this thread or across the engine's pool. Decoding
// into a file takes two steps, DecodeFileToPendingOutput and then CommitOutput, with the open
// transaction handed between them in a PendingOutput. A failed open on either side ends the work
// early and is reported as a status in the result.
DecodeStatus StatusFor(OpenFailure failure, bool output)
{
    switch (failure) {
    case OpenFailure::NotRegular:
        return output ? DecodeStatus::OutputNotRegular : DecodeStatus::InputNotRegular;
    // This case and the next have a status for outputs only, so `output` is not consulted for
    // them.
    case OpenFailure::IsSymlink:
        return DecodeStatus::OutputIsSymlink;
    case OpenFailure::IsInput:
        return DecodeStatus::OutputIsInput;
    default:
        return output ? DecodeStatus::OutputNotCreated : DecodeStatus::InputNotOpened;
    }
}

// The result of a file that could not be opened: nothing decoded.
DecodeResult NotOpened(OpenFailure failure, int error, bool output)
{
    DecodeResult result;
    result.status = StatusFor(failure, output);
    result.error = error;
    return result;
}

// An input file, closed when done with.
struct OpenedInput {
    explicit OpenedInput(const std::filesystem::path& path) : file(OpenInput(path)) {}
    ~OpenedInput()
    {
        // The stream is null after a failed open, and fclose must not be given null.
        if (file.stream != nullptr)
            std::fclose(file.stream);
    }
    // A copy would hold the same stream and close it a second time.
    OpenedInput(const OpenedInput&) = delete;
    OpenedInput& operator=(const OpenedInput&) = delete;
    InputFile file;
};

}  // namespace

DecodeResult DecodeStream(std::FILE* input, std::optional<std::uint64_t> size, ByteSink& sink,
                          const DecodeEngine& engine)
{
    if (engine.pool != nullptr)
        return DecodeLogStreamParallel(input, size, sink, *engine.pool, engine.context, engine.control);
    return DecodeLogStream(input, size, sink, engine.context, engine.control);
}

DecodeResult DecodeFileToSink(const std::filesystem::path& input, ByteSink& sink, const DecodeEngine& engine)
{
    const OpenedInput in(input);
    if (in.file.stream == nullptr)
        return NotOpened(in.file.failure, in.file.error, false);
    return DecodeStream(in.file.stream, in.file.size, sink, engine);
}

PendingOutput DecodeFileToPendingOutput(const std::filesystem::path& input, const std::filesystem::path& output,
                                        const OutputOptions& outputs, const DecodeEngine& engine)
{
    PendingOutput pending;
    const OpenedInput in(input);
    if (in.file.stream == nullptr) {
        pending.result = NotOpened(in.file.failure, in.file.error, false);
        return pending;
    }
    // The input's identity goes along so that an output which is the input itself can be told
    // apart.
    OutputTransaction out = OutputTransaction::Begin(output, in.file.identity, outputs);
    if (out.stream() == nullptr) {
        pending.result = NotOpened(out.failure(), out.error(), true);
        // The input did open, so its size is still reported although nothing was decoded.
        pending.result.input_size = in.file.size;
        return pending;
    }
    if (engine.pool != nullptr) {
        // The parallel decoder writes to a ByteSink, so the stream is wrapped; the wrapper is gone
        // before the transaction is moved below.
        StreamSink sink(out.stream());
        pending.result = DecodeLogStreamParallel(in.file.stream, in.file.size, sink, *engine.pool, engine.context,
                                                 engine.control);
    } else {
        pending.result = DecodeLogFile(in.file.stream, out.stream(), engine.context, engine.control);
    }
    if (!pending.result.failed())
        pending.output = std::move(out);
    return pending;  // a failed file's transaction is abandoned on the way out
}

DecodeResult CommitOutput(PendingOutput pending)
{
    DecodeResult& result = pending.result;
    // The null stream alone marks a file with nothing to commit; its result passes through as it
    // stands.
    if (pending.output.stream() == nullptr)
        return result;
    if (const int error = pending.output.Commit(); error != 0) {
        // A commit error replaces the status of a decode that had succeeded, while the record and
        // byte counts stay.
        result.status = DecodeStatus::WriteFailed;
        result.error = error;
    }
    return result;
}

DecodeResult DecodeFileToOutput(const std::filesystem::path& input, const std::filesystem::path& output,
                                const OutputOptions& outputs, const DecodeEngine& engine)
{
    return CommitOutput(DecodeFileToPendingOutput(input, output, outputs, engine));
}

}  // namespace kivo
