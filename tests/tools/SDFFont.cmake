if(TARGET sdffont_core)
  morvandelisk_test(NAME tools_sdffont_tests LABELS unit
    SOURCES SDFFontTest.cpp
    LIBS sdffont_core morvandelisk_views)
  # Qt's own antialiased rendering of the same font as the oracle.
  find_package(Qt6 QUIET COMPONENTS Gui)
  if(Qt6_FOUND)
    morvandelisk_test(NAME tools_sdffont_qt_oracle_tests LABELS gui oracle
      SOURCES SDFFontQtOracleTest.cpp
      LIBS morvandelisk_views Qt6::Gui)
  endif()
endif()
