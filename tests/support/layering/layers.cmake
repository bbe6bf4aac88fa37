# Three libraries: high may use low; side stands beside them. Each publishes
# one header.
set(LAYERS "low;side;high")
set("USES_low" "")
set("HEADERS_low" "Low.h")
set("USES_side" "")
set("HEADERS_side" "Side.h")
set("USES_high" "low")
set("HEADERS_high" "High.h")

# Their targets. high_interface has no sources: the folder declaring it
# decides its library.
set(TARGETS "low_lib;side_lib;high_lib;high_interface;mixed_lib")
set("TARGET_FOLDER_low_lib" "low")
set("TARGET_SOURCES_low_lib" "low/Low.cpp;low/Upward.cpp;low/UpwardRelative.cpp")
set("TARGET_LINKS_low_lib" "")
set("TARGET_FOLDER_side_lib" "side")
set("TARGET_SOURCES_side_lib" "side/Side.cpp")
set("TARGET_LINKS_side_lib" "low_lib")
set("TARGET_FOLDER_high_lib" "high")
set("TARGET_SOURCES_high_lib" "high/High.cpp;high/Internal.cpp;high/part/Part.cpp")
set("TARGET_LINKS_high_lib" "low_lib;high_interface;Threads::Threads")
set("TARGET_FOLDER_high_interface" "high")
set("TARGET_SOURCES_high_interface" "")
set("TARGET_LINKS_high_interface" "side_lib")
# A target compiling the sources of two libraries answers for both.
set("TARGET_FOLDER_mixed_lib" "")
set("TARGET_SOURCES_mixed_lib" "low/Low.cpp;high/High.cpp")
set("TARGET_LINKS_mixed_lib" "high_lib")
