// The program's one application object, its entry point and its version record.
#include "VanqCalF.h"

#include "Base/VersionRecord.h"

VANQ_VERSION_RECORD(VANQ_PACKAGE_VERSION, "Calibration program");

CVanqCalFApp theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
