package com.dwek.vnt.drivers.medialayer;

import java.util.ArrayList;
import java.util.Date;

/** The native methods of the connection module's Java bridge (libSundal.so). */
public final class MediaLayerNative {
    static {
        System.loadLibrary("Sundal");
    }

    private MediaLayerNative() {}

    public static native int CNX_Init(int unused);
    public static native int CNX_End();
    public static native int CNX_EnumDevice(Object[] filters, int timeout, ArrayList<Object> list);
    public static native int CNX_EnumFilteredDevice(Object[] filters, byte[] vendorId, byte[] productId, int timeout,
                                                    ArrayList<Object> list);
    public static native int CNX_EnumFilteredDeviceByIds(Object[] filters, long vendorId, long productId, int timeout,
                                                         ArrayList<Object> list);
    public static native int CNX_StopEnum();
    public static native void CNX_GetDate(Date date);
    public static native String CnxStatusToString(int code);
    public static native int CNX_AttachDevice(CNX_DeviceDesc device, int mode, int[] handleOut);
    public static native int CNX_DetachDevice(int index);
    public static native int CNX_GetLinkState(int index, int linkType, int[] stateOut);
    public static native int CNX_GetStatistics(int index, CNX_Statistics statistics);
    public static native int CNX_ReceiveData(int index, Object[] out, int size, int timeout);
    public static native int CNX_SendData(int index, int[] data, int[] sentOut);
}
