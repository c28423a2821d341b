// The IDs of the executable's resources, for the .rc and the code.
#pragma once

#define IDI_QUELBRIN 1
#define IDC_HAND_POINTER 101
