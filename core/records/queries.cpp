#include "core/records/queries.h"
