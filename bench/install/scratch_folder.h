// A fresh, uniquely named folder for one bench round, removed (without following symlinks) when
// the object goes away.
#pragma once

#include <QString>

namespace qm::bench {

class ScratchFolder {
public:
    // Creates <parent>/<stem>-XXXXXX; throws std::runtime_error naming the parent and the reason.
    ScratchFolder(const QString& parent, const QString& stem);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const QString& path() const { return path_; }

private:
    QString path_;
};

}  // namespace qm::bench
