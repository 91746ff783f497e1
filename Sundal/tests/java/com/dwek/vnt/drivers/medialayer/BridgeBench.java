package com.dwek.vnt.drivers.medialayer;

import java.util.ArrayList;

/** Loops that a benchmark program times through the JVM it starts. */
public final class BridgeBench {
    private BridgeBench() {}

    /** A native method that does nothing: the cost of crossing JNI. */
    public static native void noop();

    /** Registers, enumerates and attaches the first VCI over USB; its index, or -code. */
    public static int attachFirst() {
        int code = MediaLayerNative.CNX_Init(0);
        if (code != 0) return -code;
        ArrayList<Object> list = new ArrayList<>();
        code = MediaLayerNative.CNX_EnumDevice(null, 0, list);
        if (code != 0 || list.isEmpty()) return -10;
        int[] handle = new int[1];
        code = MediaLayerNative.CNX_AttachDevice((CNX_DeviceDesc) list.get(0), 1, handle);
        return code == 0 ? handle[0] : -code;
    }

    /** n round trips of 64 bytes; the nanoseconds taken, or -1 on a failed call. */
    public static long roundTrips(int index, int n) {
        int[] data = new int[64];
        int[] sent = new int[1];
        Object[] out = new Object[1];
        long start = System.nanoTime();
        for (int i = 0; i < n; i++) {
            if (MediaLayerNative.CNX_SendData(index, data, sent) != 0) return -1;
            if (MediaLayerNative.CNX_ReceiveData(index, out, 64, 5000) != 0) return -1;
        }
        return System.nanoTime() - start;
    }

    /** n calls of the no-op native method; the nanoseconds taken. */
    public static long noops(int n) {
        long start = System.nanoTime();
        for (int i = 0; i < n; i++) noop();
        return System.nanoTime() - start;
    }

    public static int end() {
        return MediaLayerNative.CNX_End();
    }
}
