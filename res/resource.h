// SPDX-License-Identifier: MIT
// Resource ids shared by the resource script and the program.
#pragma once

#define IDI_METER 101
