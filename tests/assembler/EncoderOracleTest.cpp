#include "BackendTestSupport.h"
#include <gtest/gtest.h>
