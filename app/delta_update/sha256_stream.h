// SHA-256 of bytes fed piece by piece (OpenSSL), for files written as their bytes arrive.
#pragma once

#include <QtGlobal>
#include <memory>
#include <string>

namespace qm::delta {

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    Sha256Stream(Sha256Stream&&) noexcept;
    Sha256Stream& operator=(Sha256Stream&&) noexcept;

    void add(const char* data, qint64 size);
    // Lower-case hex of everything added; the stream starts again afterwards.
    std::string finishHex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace qm::delta
