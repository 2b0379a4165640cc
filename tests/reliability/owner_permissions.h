// Makes a root run meet the mode bits of files as their owner does (see
// fault_exec.cpp). Linux drops the capabilities that pass over them; where
// root has no such capabilities to drop, it fails with ENOTSUP.
#pragma once

bool drop_permission_overrides();
