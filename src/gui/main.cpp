#include "recovery_app.h"

int main(int argc, char** argv) {
    kestrova::gui::CRecoveryApp app(argc, argv);
    return app.InitInstance();
}
