#include "common/library_session.h"
