// A log file decoded with its records spread over a worker pool and written in file order.
#pragma once

#include "decode/decode_log_file.h"
#include "parallel/worker_pool.h"

namespace kivo {

// Decodes the records of `input` as DecodeLogStream does, byte for byte the
// same output and result: this thread reads the records and writes the
// decoded bytes in file order; the records are inflated in batches on the
// pool's threads, with the payloads in flight and the decoded bytes waiting
// bounded. Records too large for a batch are inflated on this thread with
// `context`, streaming, so a record that inflates to gigabytes never piles
// up in memory.
DecodeResult DecodeLogStreamParallel(std::FILE* input, std::optional<std::uint64_t> size, ByteSink& sink,
                                     WorkerPool& pool, DecoderContext& context, const DecodeControl& control = {});

}  // namespace kivo
