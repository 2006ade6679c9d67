#include "icon.h"
void GenerateIcons(const std::string&) {}
