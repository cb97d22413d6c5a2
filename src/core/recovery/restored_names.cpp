#include "recovery/restored_names.h"

#include <algorithm>

#include "rows/row_locator.h"

namespace kestrova {

namespace {

constexpr char16_t kUnknownComponent[] = u"_unknown_";

}  // namespace

std::u16string SuggestedOutputName(std::u16string_view listedName) {
    std::u16string name(listedName);
    if (!name.empty() && name[0] == u'?') name[0] = u'_';
    for (char16_t& unit : name)
        if (unit == u'/' || unit == u'\0') unit = u'_';
    // An 8.3 name's padding ("_AME.H  ") and trailing dots are no part of a name a file system
    // shows; Windows drops them, so a name that ends in them can't be opened there.
    while (!name.empty() && (name.back() == u' ' || name.back() == u'.')) name.pop_back();
    if (name.empty()) name.push_back(u'_');
    return name;
}

std::u16string RestoredFileName(const FoundFile& file, std::u16string_view listedName) {
    std::u16string name(listedName);
    if (const NamedStreamLocator* named = file.Locator().As<NamedStreamLocator>()) {
        const std::size_t colon = name.size() - std::min(name.size(), named->stream.size() + 1);
        if (name.size() > named->stream.size() && name[colon] == u':') name[colon] = u'_';
    }
    return SuggestedOutputName(name);
}

std::u16string SafeNameComponent(std::u16string_view name) { return SuggestedOutputName(name); }

std::u16string BatchFileName(const FoundFile& file) {
    // The Save dialog's rules cut the padding a FAT row's listed name keeps ("?AME.H  ").
    return RestoredFileName(file, file.longName.empty() ? file.name.view() : std::u16string_view(file.longName));
}

std::vector<std::u16string> SafeFolderComponents(std::u16string_view folder) {
    std::vector<std::u16string> components;
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t slash = folder.find(u'/', start);
        if (slash == std::u16string_view::npos) slash = folder.size();
        std::u16string_view part = folder.substr(start, slash - start);
        if (!part.empty()) components.push_back(part == u"<unknown>" ? kUnknownComponent : SafeNameComponent(part));
        start = slash + 1;
    }
    return components;
}

}  // namespace kestrova
