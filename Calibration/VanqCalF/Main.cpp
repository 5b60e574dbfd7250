// The program's one application object and its entry point.
#include "VanqCalF.h"

CVanqCalFApp theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
