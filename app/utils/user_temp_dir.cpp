#include "utils/user_temp_dir.h"

#include <QtGlobal>

namespace qm {

QString userTemporaryDirectory() {
    for (const char* variable : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
        const QString folder = qEnvironmentVariable(variable);
        if (!folder.isEmpty()) {
            return folder;
        }
    }
    return QStringLiteral("/tmp");
}

}  // namespace qm
