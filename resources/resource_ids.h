/* The identifiers of the executable's resources, shared by quelbrin.rc and
   the C++ code (LoadIconW, LoadCursorW). Plain #defines: the resource
   compiler reads this too. */
#ifndef QUELBRIN_RESOURCE_IDS_H
#define QUELBRIN_RESOURCE_IDS_H

/* The program's icon; the lowest icon number, so it is the executable's. */
#define IDI_QUELBRIN 1
/* The link pointer of the About dialog's links: a hand, hot spot (6, 0). */
#define IDC_LINK_POINTER 101

#endif
