// The version record the build embeds in each of the package's modules, read back by
// GetFileVersionInfoA (its format is described there). One line in one source file of a
// module: VANQ_VERSION_RECORD("4.20.0.0", "Diagnosis program");
#pragma once

// The package's version, as every module of one build carries it.
#define VANQ_PACKAGE_VERSION "4.20.0.0"

#define VANQ_VERSION_RECORD(fileVersion, description)                                          \
    [[gnu::used]] static const char kVanqVersionRecord[] =                                             \
        "VANQ-VERSION-RECORD 1\n"                                                             \
        "Translation=040904b0\n"                                                              \
        "040904b0\\CompanyName=Marvid\n"                                                      \
        "040904b0\\FileDescription=" description "\n"                                         \
        "040904b0\\FileVersion=" fileVersion "\n"                                             \
        "040904b0\\ProductVersion=" VANQ_PACKAGE_VERSION "\n"                                 \
        "END\n"
