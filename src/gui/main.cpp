#include <cstdio>

#include "command_line.h"
#include "recovery_app.h"

int main(int argc, char** argv) {
    // Answered before the application object is made: it needs a display, --help does not.
    if (auto status = kestrova::gui::AnswerInformationOptions(argc, argv, stdout)) return *status;
    kestrova::gui::CRecoveryApp app(argc, argv);
    return app.InitInstance();
}
