morvandelisk_test(NAME assembler_floatconstants_tests LABELS unit
  SOURCES FloatConstantsTest.cpp
  LIBS morvandelisk_assembler)
