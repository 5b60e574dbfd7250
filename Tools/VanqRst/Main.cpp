// The reset tool's application object, its entry point and its version record.
#include "ResetTool.h"

#include "Base/VersionRecord.h"

VANQ_VERSION_RECORD(VANQ_PACKAGE_VERSION, "Reset tool");

CVanqRstApp theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
