// Text helpers. The core keeps names and messages as UTF-16 (std::u16string), as the window
// shows them; terminals and file-system paths take UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string FromUtf8(std::string_view text);
// ASCII text (messages, formatted numbers) widened unit for unit.
std::u16string Widen(std::string_view ascii);

// The system's text for an errno value, as the system error box shows it.
std::u16string SystemErrorText(int code);

}  // namespace kestrova
