#include "core/records/payloads.h"
