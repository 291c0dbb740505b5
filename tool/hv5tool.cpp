// hv5tool, the HV5 service program: one window on COM1.
#include "application.h"
#include "main.h"
#include "tmodbus.h"

int main(int argc, char** argv) {
    Vcl::SetErrorText(CommErrorTextOf);
    return Vcl::RunApplication(argc, argv, [] { return new TMainForm(); });
}
