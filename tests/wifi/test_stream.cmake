# Screen stream tests: pure arithmetic and encoding offscreen, the X11 grabber on private
# Xvfb servers.
remote_add_test(NAME test_stream SOURCES test_stream.cpp test_fake_grabber.h
                test_stream_support.h LIBS remote_screen)
remote_add_test(NAME test_stream_noscreen SOURCES test_stream_noscreen.cpp test_fake_grabber.h
                test_stream_support.h LIBS remote_screen)
if(UNIX AND NOT APPLE)
  find_package(X11 REQUIRED)
  remote_add_test(NAME test_x11grabber DISPLAY TIMEOUT 180
                  SOURCES test_x11grabber.cpp test_x11grabber_paint.cpp test_x11grabber_paint.h
                          test_stream_support.h
                  LIBS remote_screen Qt6::Widgets X11::X11)
  remote_add_test(NAME test_stream_server DISPLAY
                  SOURCES test_stream_server.cpp test_x11grabber_paint.cpp test_x11grabber_paint.h
                          test_stream_support.h
                  LIBS remote_wifi Qt6::Widgets Qt6::Network X11::X11)
endif()
