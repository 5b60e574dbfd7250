// The program's one application object and its entry point.
#include "VanqDiag.h"

CVanqDiagApp theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
