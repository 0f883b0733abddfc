// The archive handle that the toolkit hands out and the string table reads.
#pragma once

typedef struct Q7ARCHIVE_ *HARCHIVE;
