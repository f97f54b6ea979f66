// The decoding algorithm written out plainly, as the control the decoder is checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo::test {

using Bytes = std::vector<std::uint8_t>;

struct OracleRecord {
    int code = 0;                     // zlib-style result of the record's inflation
    std::vector<std::size_t> writes;  // size of each write, in order
};

// Receives one pass's bytes; returns false when they could not be written.
using OracleWrite = bool (*)(void* context, const std::uint8_t* data, std::size_t size);

// One payload, whole in memory, inflated in passes of 1024 bytes with zlib,
// one inflate call and one write per pass.
OracleRecord OracleInflate(const std::uint8_t* payload, std::size_t length, OracleWrite write, void* context);

// The same, appending the bytes written to `out`.
OracleRecord OracleInflate(const std::uint8_t* payload, std::size_t length, Bytes& out);

// A whole log file: records back to back until the file's size is reached;
// a record the file holds only in part contributes what its bytes present
// inflate to, and ends the file.
Bytes OracleDecode(const Bytes& file);

}  // namespace kivo::test
