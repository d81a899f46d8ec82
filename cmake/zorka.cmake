# Build helpers shared by every directory.
#
#   zorka_kernel_sources(files...)          kernel-only code (assembly, arch code)
#   zorka_portable_sources(lib files...)    code in the kernel and in host library zk_<lib>
#   zorka_ktest_sources(files...)           in-kernel test cases (test image only)
#   zorka_host_test(name SOURCES ... LIBS ...)  a GoogleTest program, ctest "host.<name>"
#   zorka_aarch64_user_test(name SOURCES ... [CPUS cpu ...])
#                                           a freestanding AArch64 user program run
#                                           under qemu-aarch64-static, ctest "user.<name>"
#                                           (and "user.<name>.<cpu>" on each other CPU)
#   zorka_benchmark(name SOURCES ... LIBS ...)  a host benchmark (never a test)

set(ZORKA_ROOT ${CMAKE_SOURCE_DIR})
set(ZORKA_ARCH_DIR ${CMAKE_BINARY_DIR}/arm64)
set(ZORKA_KTEST_DIR ${CMAKE_BINARY_DIR}/arm64-ktest)
set(ZORKA_HOST_DIR ${CMAKE_BINARY_DIR}/host)
file(MAKE_DIRECTORY ${ZORKA_ARCH_DIR} ${ZORKA_KTEST_DIR} ${ZORKA_HOST_DIR})

find_program(LLVM_OBJCOPY NAMES llvm-objcopy-19 REQUIRED)
find_program(LLVM_NM NAMES llvm-nm-19 REQUIRED)
find_program(QEMU_USER NAMES qemu-aarch64-static qemu-aarch64)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
	OUTPUT_VARIABLE CLANG_RESOURCE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)

set(ZORKA_INCLUDES ${ZORKA_ROOT}/include ${ZORKA_ROOT}/arch/arm64/include)

# ---- kernel (aarch64, freestanding) ----
set(ZORKA_KERNEL_COMMON
	--target=aarch64-none-elf
	-ffreestanding -nostdinc -isystem ${CLANG_RESOURCE_DIR}/include
	-nostdlib
	-fno-common -fno-strict-aliasing
	-mgeneral-regs-only -ffixed-x18
	-mno-outline-atomics
	-fno-pic -fno-pie
	-fno-stack-protector
	-fno-omit-frame-pointer
	-fno-asynchronous-unwind-tables -fno-unwind-tables
	-ffunction-sections -fdata-sections
	-funsigned-char
	-O2 -g)
set(ZORKA_KERNEL_CXX
	-std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
	-fno-c++-static-destructors
	-Wall -Wextra -Werror -Wno-unused-parameter -Wthread-safety)

add_library(zorka_kernel_flags INTERFACE)
target_compile_options(zorka_kernel_flags INTERFACE
	$<$<COMPILE_LANGUAGE:CXX>:${ZORKA_KERNEL_COMMON} ${ZORKA_KERNEL_CXX}>
	$<$<COMPILE_LANGUAGE:C>:${ZORKA_KERNEL_COMMON} -std=gnu11>
	$<$<COMPILE_LANGUAGE:ASM>:--target=aarch64-none-elf -nostdinc -isystem ${CLANG_RESOURCE_DIR}/include -D__ASSEMBLY__ -g>)
target_include_directories(zorka_kernel_flags INTERFACE ${ZORKA_INCLUDES})

# Everything in the normal image.
add_library(zorka_kernel OBJECT)
target_link_libraries(zorka_kernel PRIVATE zorka_kernel_flags)
# The in-kernel test cases and their runner.
add_library(zorka_ktest OBJECT)
target_link_libraries(zorka_ktest PRIVATE zorka_kernel_flags)

# The linker script takes the address layout from the headers.
set(ZORKA_LDS_SRC ${ZORKA_ROOT}/arch/arm64/kernel/zorka.lds)
set(ZORKA_LDS ${ZORKA_ARCH_DIR}/zorka.lds)
add_custom_command(OUTPUT ${ZORKA_LDS}
	COMMAND ${CMAKE_C_COMPILER} -E -P -x c -D__ASSEMBLY__ -nostdinc
		-I${ZORKA_ROOT}/include -I${ZORKA_ROOT}/arch/arm64/include
		-MD -MF ${ZORKA_LDS}.d -MT ${ZORKA_LDS}
		${ZORKA_LDS_SRC} -o ${ZORKA_LDS}
	DEPENDS ${ZORKA_LDS_SRC}
	DEPFILE ${ZORKA_LDS}.d
	COMMENT "zorka.lds")
add_custom_target(zorka_lds DEPENDS ${ZORKA_LDS})
# Position-independent: the start-up code applies the image's relocations
# (RELA, and RELR for the bulk) for wherever the image runs.
set(ZORKA_KERNEL_LINK
	--target=aarch64-none-elf -nostdlib -fuse-ld=lld
	-Wl,-pie -Wl,--no-dynamic-linker -Wl,-z,notext -Wl,-z,norelro -Wl,--pack-dyn-relocs=relr
	-Wl,-T,${ZORKA_LDS} -Wl,--gc-sections -Wl,--no-undefined
	-Wl,-z,max-page-size=4096 -Wl,--build-id=none)

# ---- host (x86-64 unit tests) ----
set(ZORKA_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined
	-fno-omit-frame-pointer)

# Kernel sources compiled for the host: still freestanding, never a host header.
add_library(zorka_host_kernel_flags INTERFACE)
target_compile_options(zorka_host_kernel_flags INTERFACE
	$<$<COMPILE_LANGUAGE:CXX>:-std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics>
	-ffreestanding -nostdinc -isystem ${CLANG_RESOURCE_DIR}/include
	-funsigned-char -fno-common -fno-strict-aliasing -mcx16
	-g -O1 -Wall -Wextra -Werror -Wno-unused-parameter
	${ZORKA_SANITIZE})
target_compile_definitions(zorka_host_kernel_flags INTERFACE ZORKA_HOST=1)
target_include_directories(zorka_host_kernel_flags INTERFACE ${ZORKA_INCLUDES})
target_link_options(zorka_host_kernel_flags INTERFACE ${ZORKA_SANITIZE})

# Test programs: hosted, with GoogleTest.
find_package(GTest REQUIRED)
add_library(zorka_host_test_flags INTERFACE)
target_compile_options(zorka_host_test_flags INTERFACE
	$<$<COMPILE_LANGUAGE:CXX>:-std=c++20>
	-funsigned-char -mcx16 -g -O1 -Wall -Wextra -Wno-unused-parameter ${ZORKA_SANITIZE})
target_compile_definitions(zorka_host_test_flags INTERFACE ZORKA_HOST=1)
target_include_directories(zorka_host_test_flags INTERFACE
	${ZORKA_ROOT}/tests/host/include ${ZORKA_INCLUDES} ${ZORKA_ROOT})
target_link_options(zorka_host_test_flags INTERFACE ${ZORKA_SANITIZE})

# The same kernel sources for benchmarks: optimised as in the kernel,
# without sanitizers (libraries zkb_<lib>, built only when a benchmark
# links them).
add_library(zorka_bench_kernel_flags INTERFACE)
target_compile_options(zorka_bench_kernel_flags INTERFACE
	$<$<COMPILE_LANGUAGE:CXX>:-std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics>
	-ffreestanding -nostdinc -isystem ${CLANG_RESOURCE_DIR}/include
	-funsigned-char -fno-common -fno-strict-aliasing -mcx16
	-g -O2 -Wall -Wextra -Werror -Wno-unused-parameter)
target_compile_definitions(zorka_bench_kernel_flags INTERFACE ZORKA_HOST=1)
target_include_directories(zorka_bench_kernel_flags INTERFACE ${ZORKA_INCLUDES})

set_property(GLOBAL PROPERTY ZORKA_HOST_LIBS "")
# Freestanding third-party libraries linked into both kernel images.
set_property(GLOBAL PROPERTY ZORKA_KERNEL_LIBS "")

function(zorka_kernel_sources)
	target_sources(zorka_kernel PRIVATE ${ARGN})
endfunction()

function(zorka_portable_sources lib)
	target_sources(zorka_kernel PRIVATE ${ARGN})
	if(NOT TARGET zk_${lib})
		add_library(zk_${lib} STATIC)
		target_link_libraries(zk_${lib} PRIVATE zorka_host_kernel_flags)
		set_target_properties(zk_${lib} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${ZORKA_HOST_DIR})
		set_property(GLOBAL APPEND PROPERTY ZORKA_HOST_LIBS zk_${lib})
	endif()
	target_sources(zk_${lib} PRIVATE ${ARGN})
	if(NOT TARGET zkb_${lib})
		add_library(zkb_${lib} STATIC EXCLUDE_FROM_ALL)
		target_link_libraries(zkb_${lib} PRIVATE zorka_bench_kernel_flags)
	endif()
	target_sources(zkb_${lib} PRIVATE ${ARGN})
endfunction()

function(zorka_ktest_sources)
	target_sources(zorka_ktest PRIVATE ${ARGN})
endfunction()

# zorka_host_test(name SOURCES a.cpp ... [LIBS lib ...])
# LIBS names host libraries by their short names (lib for zk_lib).
function(zorka_host_test name)
	cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
	add_executable(${name} ${T_SOURCES})
	# The libraries are linked once all are known (zorka_link_host_tests):
	# every test gets all of them, and the linker takes what it needs. LIBS
	# is kept as documentation of what a test exercises.
	target_link_libraries(${name} PRIVATE zorka_host_test_flags)
	set_property(GLOBAL APPEND PROPERTY ZORKA_HOST_TESTS ${name})
	set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZORKA_HOST_DIR})
	add_test(NAME host.${name} COMMAND ${name} --gtest_brief=1)
	set_tests_properties(host.${name} PROPERTIES TIMEOUT 600 LABELS host
		ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# zorka_aarch64_user_test(name SOURCES a.cpp b.S ... [CPUS cpu ...])
# Runs on QEMU's default CPU, and once more on each CPU model named.
function(zorka_aarch64_user_test name)
	cmake_parse_arguments(T "" "" "SOURCES;CPUS" ${ARGN})
	add_executable(${name} ${T_SOURCES})
	target_compile_options(${name} PRIVATE
		--target=aarch64-none-elf -ffreestanding -nostdinc
		-isystem ${CLANG_RESOURCE_DIR}/include -fno-builtin
		$<$<COMPILE_LANGUAGE:CXX>:-std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics>
		$<$<COMPILE_LANGUAGE:ASM>:-D__ASSEMBLY__>
		-mgeneral-regs-only -fno-stack-protector -O1 -g)
	target_include_directories(${name} PRIVATE ${ZORKA_INCLUDES} ${ZORKA_ROOT})
	target_link_options(${name} PRIVATE --target=aarch64-none-elf -nostdlib -static -fuse-ld=lld -Wl,-z,max-page-size=4096)
	set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZORKA_HOST_DIR})
	add_test(NAME user.${name} COMMAND ${QEMU_USER} $<TARGET_FILE:${name}>)
	set_tests_properties(user.${name} PROPERTIES TIMEOUT 600 LABELS user)
	foreach(cpu ${T_CPUS})
		add_test(NAME user.${name}.${cpu} COMMAND ${QEMU_USER} -cpu ${cpu} $<TARGET_FILE:${name}>)
		set_tests_properties(user.${name}.${cpu} PROPERTIES TIMEOUT 600 LABELS user)
	endforeach()
endfunction()

# zorka_benchmark(name SOURCES ... [LIBS ...])
function(zorka_benchmark name)
	cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
	find_package(benchmark REQUIRED)
	add_executable(${name} ${T_SOURCES})
	set(libs zkb_lib zkb_printk)
	foreach(l ${T_LIBS})
		list(APPEND libs zkb_${l})
	endforeach()
	# Benchmarks measure the kernel code as built for the kernel: optimised,
	# without sanitizers (zkb_ libraries, and a platform without GoogleTest).
	target_compile_options(${name} PRIVATE -std=c++20 -funsigned-char -O2 -g)
	target_compile_definitions(${name} PRIVATE ZORKA_HOST=1)
	target_include_directories(${name} PRIVATE ${ZORKA_ROOT}/tests/host/include
		${ZORKA_HOST_DIR}/include ${ZORKA_INCLUDES})
	add_dependencies(${name} zorka_host_undef)
	target_link_libraries(${name} PRIVATE
		-Wl,--start-group ${libs} zorka_bench_platform -Wl,--end-group
		benchmark::benchmark)
	set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
	add_dependencies(benchmarks ${name})
endfunction()

# Links the two kernel images once every directory has added its sources:
#   build/arm64/zorka.elf, build/arm64/Image              the kernel
#   build/arm64-ktest/zorka.elf, build/arm64-ktest/Image  the kernel with its tests
# and registers one ctest test per in-kernel suite.
function(zorka_link_host_tests)
	get_property(tests GLOBAL PROPERTY ZORKA_HOST_TESTS)
	get_property(libs GLOBAL PROPERTY ZORKA_HOST_LIBS)
	foreach(t ${tests})
		target_link_libraries(${t} PRIVATE
			-Wl,--start-group ${libs} zorka_host_platform -Wl,--end-group
			GTest::gtest GTest::gtest_main)
	endforeach()
endfunction()

function(zorka_finish_images)
	zorka_link_host_tests()
	foreach(kind arm64 arm64-ktest)
		if(kind STREQUAL arm64)
			set(elf zorka_elf)
			set(objs $<TARGET_OBJECTS:zorka_kernel>)
		else()
			set(elf zorka_ktest_elf)
			set(objs $<TARGET_OBJECTS:zorka_kernel> $<TARGET_OBJECTS:zorka_ktest>)
		endif()
		set(dir ${CMAKE_BINARY_DIR}/${kind})
		add_executable(${elf} ${objs})
		set_target_properties(${elf} PROPERTIES
			OUTPUT_NAME zorka.elf SUFFIX "" LINKER_LANGUAGE CXX
			RUNTIME_OUTPUT_DIRECTORY ${dir} LINK_DEPENDS ${ZORKA_LDS})
		target_link_options(${elf} PRIVATE ${ZORKA_KERNEL_LINK} -Wl,-Map,${dir}/zorka.map)
		get_property(kernel_libs GLOBAL PROPERTY ZORKA_KERNEL_LIBS)
		target_link_libraries(${elf} PRIVATE zorka_libfdt ${kernel_libs})
		add_dependencies(${elf} zorka_lds)
		add_custom_command(OUTPUT ${dir}/Image
			COMMAND ${LLVM_OBJCOPY} -O binary ${dir}/zorka.elf ${dir}/Image
			DEPENDS ${elf}
			COMMENT "Image ${kind}")
	endforeach()
	add_custom_target(kernel ALL DEPENDS ${ZORKA_ARCH_DIR}/Image)

	# The suite list comes from the test image's symbol table.
	add_custom_command(OUTPUT ${ZORKA_KTEST_DIR}/suites.txt ${ZORKA_KTEST_DIR}/ktest_tests.cmake
		COMMAND ${Python3_EXECUTABLE} ${ZORKA_ROOT}/scripts/ktest-suites
			--nm ${LLVM_NM} --elf ${ZORKA_KTEST_DIR}/zorka.elf
			--out ${ZORKA_KTEST_DIR}/suites.txt
			--ctest ${ZORKA_KTEST_DIR}/ktest_tests.cmake
			--runner ${ZORKA_ROOT}/scripts/qemu-run
			--image ${ZORKA_KTEST_DIR}/Image
		DEPENDS zorka_ktest_elf ${ZORKA_ROOT}/scripts/ktest-suites
		COMMENT "ktest suite list")
	add_custom_target(ktest ALL DEPENDS ${ZORKA_KTEST_DIR}/Image ${ZORKA_KTEST_DIR}/suites.txt)
	set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY
		TEST_INCLUDE_FILES ${ZORKA_KTEST_DIR}/ktest_tests.cmake)
endfunction()
