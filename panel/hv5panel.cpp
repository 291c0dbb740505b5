// hv5panel, the HV5 control and logging program: one window on COM1, the
// temperature log temp.log in the working directory.
#include "application.h"
#include "mainform.h"
#include "tmodbus.h"

int main(int argc, char** argv) {
    Vcl::SetErrorText(CommErrorTextOf);
    return Vcl::RunApplication(argc, argv, [] { return new TMForm(); });
}
