// hv5tool, the HV5 service program: one window on COM1.
#include "application.h"
#include "main.h"

int main(int argc, char** argv) {
    return Vcl::RunApplication(argc, argv, [] { return new TMainForm(); });
}
