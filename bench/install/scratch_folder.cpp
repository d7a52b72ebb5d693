/*
 * Ties a temporary directory's life to an object: the constructor makes it, the destructor deletes
 * the whole tree, and path_ links the two.
 */
#include "scratch_folder.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace qm::bench {

ScratchFolder::ScratchFolder(const QString& parent, const QString& stem) {
    // mkdtemp writes the unique suffix over the six X's in this buffer, so path_ has to be read
    // back from it.
    QByteArray pattern = QFile::encodeName(parent + u'/' + stem + QStringLiteral("-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("Could not create a scratch folder in " + parent.toStdString() +
                                 ": " + std::strerror(errno));
    }
    path_ = QFile::decodeName(pattern);
}

ScratchFolder::~ScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;  // a leftover is harmless: the work folder is removed at the end
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path_).toStdString()),
                                ignored);
}

}  // namespace qm::bench
