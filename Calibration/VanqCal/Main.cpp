// The calibration launcher's application object, its entry point and its version record.
#include "VanqCal.h"

#include "Base/VersionRecord.h"

VANQ_VERSION_RECORD(VANQ_PACKAGE_VERSION, "Calibration launcher");

CVanqCalApp theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
