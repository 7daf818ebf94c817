#include "core/records/numbering.h"
