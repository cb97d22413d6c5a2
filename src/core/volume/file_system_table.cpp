/*
 * Keeps one shared list of file system signatures, seeded from file_systems.def and extended by
 * registration, and answers lookups by kind from it.
 */
#include <algorithm>

#include "volume/file_system_signature.h"

namespace kestrova {

namespace {

// Built on the first call, so a static initializer elsewhere can register before main.
std::vector<const FileSystemSignature*>& Table() {
    static std::vector<const FileSystemSignature*> table{
#define KESTROVA_FILE_SYSTEM(kind, signature, reader) &signature(),
#include "volume/file_systems.def"
#undef KESTROVA_FILE_SYSTEM
    };
    return table;
}

}  // namespace

// The span views the vector's storage: a registration that makes it grow invalidates spans taken
// earlier.
std::span<const FileSystemSignature* const> FileSystemSignatures() { return Table(); }

const FileSystemSignature* SignatureOf(FileSystemKind kind) {
    const auto& table = Table();
    auto found = std::find_if(table.begin(), table.end(),
                              [kind](const FileSystemSignature* signature) { return signature->kind == kind; });
    return found == table.end() ? nullptr : *found;
}

void RegisterFileSystemSignature(const FileSystemSignature& signature) {
    // The first signature of a kind wins; repeats are silently ignored. Only the address is kept,
    // so the object must outlive the table.
    if (signature.kind != FileSystemKind::None && SignatureOf(signature.kind) == nullptr) Table().push_back(&signature);
}

const char* FileSystemKindName(FileSystemKind kind) {
    const FileSystemSignature* signature = SignatureOf(kind);
    if (signature != nullptr) return signature->name;
    return kind == FileSystemKind::None ? "none" : "unknown";
}

}  // namespace kestrova
