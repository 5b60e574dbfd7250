// The sampling-clock test program's application object, its entry point and its version record.
#include "Ticksmith.h"

#include "Base/VersionRecord.h"

VANQ_VERSION_RECORD(VANQ_PACKAGE_VERSION, "Sampling-clock test program");

CTicksmithApp theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
