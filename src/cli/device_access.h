// How kestrova-cli reaches devices its user may not open: through udisks2 on the system bus,
// with polkit's text agent asking for the password in the terminal.
#pragma once

namespace kestrova::cli {

// Installs the udisks2 broker, which speaks to the system bus at the first refused device; the agent starts at the
// first question, and only when standard input is a terminal (a script gets polkit's refusal).
void InstallDeviceAccess();

// What kestrova-cli says after "Can't open the disk" when no broker can ask for access.
inline constexpr char kHowToGetAccess[] =
    "This user may not read the device, and udisks2 is not on the system bus to ask for a password. "
    "Start udisks2 (systemctl start udisks2), run kestrova-cli as root, or add the user to the 'disk' group "
    "(which lets every program of that user read every disk).";

}  // namespace kestrova::cli
