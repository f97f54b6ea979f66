// One log file decoded from its path: opened safely, decoded on this thread or across a pool, its output a transaction.
#pragma once

#include "decode/decode_log_file.h"
#include "files/output_transaction.h"
#include "parallel/worker_pool.h"

#include <filesystem>

namespace kivo {

// How a log file is decoded: with this thread's context, its records spread
// over `pool` when there is one, followed and stopped through `control`.
struct DecodeEngine {
    DecoderContext& context;
    WorkerPool* pool = nullptr;
    DecodeControl control;
};

// Decodes a stream of log records into `sink`.
DecodeResult DecodeStream(std::FILE* input, std::optional<std::uint64_t> size, ByteSink& sink,
                          const DecodeEngine& engine);

// Decodes the log file `input` into `sink`, which may collect several files.
DecodeResult DecodeFileToSink(const std::filesystem::path& input, ByteSink& sink, const DecodeEngine& engine);

// Decodes the log file `input` into the file `output`, as a transaction: the
// output appears, complete, only when every record has been read (damaged
// ones included); when the file fails or is cancelled, nothing of it is left
// and a file that stood at `output` before is untouched. Nothing is created
// when the input cannot be opened.
DecodeResult DecodeFileToOutput(const std::filesystem::path& input, const std::filesystem::path& output,
                                const OutputOptions& outputs, const DecodeEngine& engine);

// A log file decoded into an output that is not yet in place: the output
// becomes the file's only when CommitOutput puts it there.
struct PendingOutput {
    DecodeResult result;
    OutputTransaction output;  // open only when the file was decoded to its end
};

// DecodeFileToOutput in two steps, so that the thread that decodes the next
// file need not wait while the file system puts this one in place.
PendingOutput DecodeFileToPendingOutput(const std::filesystem::path& input, const std::filesystem::path& output,
                                        const OutputOptions& outputs, const DecodeEngine& engine);
DecodeResult CommitOutput(PendingOutput pending);

}  // namespace kivo
