#ifndef TESSARWICK_MAINHEADER_H
#define TESSARWICK_MAINHEADER_H

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "Handler.h"
#include "Log.h"
#include "Tables.h"

#endif  // TESSARWICK_MAINHEADER_H
