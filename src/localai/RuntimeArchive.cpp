#include "localai/RuntimeArchive.h"

namespace RuntimeArchive {

void extract(const QString&, const QString&, std::stop_token) { throw Error("unpacking is not available"); }

}  // namespace RuntimeArchive
