// One zlib inflater for raw deflate streams, ended when it goes out of scope.
#pragma once

#include <zlib.h>

namespace kivo {

// Negative window bits tell zlib the stream is raw deflate, with no zlib or
// gzip wrapper; 15 bits is the 32 KiB window deflate allows.
inline constexpr int kRawWindowBits = -15;

class RawInflater {
public:
    RawInflater() { init_result_ = inflateInit2(&stream_, kRawWindowBits); }
    ~RawInflater()
    {
        if (init_result_ == Z_OK)
            inflateEnd(&stream_);
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    int init_result() const { return init_result_; }
    z_stream& stream() { return stream_; }

    // Makes it as good as a new one for another stream, without allocating
    // its state and window again: a working inflater is reset (its history
    // emptied), one that failed to start is started again. Returns the result.
    int Renew()
    {
        init_result_ = init_result_ == Z_OK ? inflateReset(&stream_) : inflateInit2(&stream_, kRawWindowBits);
        // A reset keeps the input pointers of the stream before.
        stream_.next_in = Z_NULL;
        stream_.avail_in = 0;
        return init_result_;
    }

private:
    z_stream stream_{};  // zalloc, zfree, opaque, next_in all null: zlib's defaults
    int init_result_ = Z_OK;
};

}  // namespace kivo
