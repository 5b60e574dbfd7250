// The API timing program's application object, its entry point and its version record.
#include "VanqSpec.h"

#include "Base/VersionRecord.h"

VANQ_VERSION_RECORD(VANQ_PACKAGE_VERSION, "API timing program");

CVanqSpecApp theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
