package com.dwek.vnt.drivers.medialayer;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Date;

/**
 * A Java host of the bridge over the simulated Bluetooth VCIs: exits non-zero when a check fails.
 * With the argument "missing" it only checks that CNX_Init gives 2 without libHalvo.so.
 */
public final class BridgeHost {
    private static int failures = 0;

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAILED: " + what);
        }
    }

    private static void expect(int code, int expected, String what) {
        check(code == expected, what + ": " + code + " instead of " + expected);
    }

    public static void main(String[] args) throws IOException {
        String record = System.getenv("HALVO_BT_SIM_RECORD");
        if (record != null) Files.deleteIfExists(Path.of(record));
        if (args.length > 0 && args[0].equals("missing")) {
            expect(MediaLayerNative.CNX_Init(0), 2, "Init without the module");
            expect(MediaLayerNative.CNX_SendData(1, new int[] {1}, new int[1]), 2, "Send without the module");
            System.exit(failures == 0 ? 0 : 1);
        }
        check(MediaLayerNative.CnxStatusToString(0).isEmpty(), "text before Init");
        expect(MediaLayerNative.CNX_End(), 2, "End before Init");
        expect(MediaLayerNative.CNX_Init(0), 0, "Init");
        expect(MediaLayerNative.CNX_Init(0), 1, "second Init");
        check(MediaLayerNative.CnxStatusToString(6).equals("E_CNX_NO_CONNECTED_DEVICE"), "text of 6");

        ArrayList<Object> list = new ArrayList<>();
        expect(MediaLayerNative.CNX_EnumDevice(null, 300, list), 0, "EnumDevice");
        check(list.size() == 2, "two Bluetooth VCIs, got " + list.size());
        check(record != null && Files.readString(Path.of(record)).contains("timeout 44"), "timeout 300 reaches the adapter as 44");
        CNX_DeviceDesc vci = (CNX_DeviceDesc) list.get(0);
        CNX_DeviceDesc other = (CNX_DeviceDesc) list.get(1);
        check(vci.name.equals("079B0028ABCDEF01"), "name " + vci.name);
        check(vci.linkType == 2 && vci.vendorId[3] == (byte) 0x9B && vci.serialNumber[5] == (byte) 0xEF, "ids");

        int[] handle = new int[1];
        expect(MediaLayerNative.CNX_AttachDevice(vci, 2, handle), 0, "attach");
        check(handle[0] == 1, "first index " + handle[0]);
        expect(MediaLayerNative.CNX_AttachDevice(other, 2, handle), 0, "attach other");
        check(handle[0] == 2, "second index " + handle[0]);
        expect(MediaLayerNative.CNX_DetachDevice(1), 0, "detach 1");
        expect(MediaLayerNative.CNX_DetachDevice(1), 5, "detach 1 again");
        expect(MediaLayerNative.CNX_AttachDevice(vci, 2, handle), 0, "attach again");
        check(handle[0] == 3, "third index " + handle[0]);
        int index = handle[0];
        int[] state = new int[1];
        expect(MediaLayerNative.CNX_GetLinkState(0, 2, state), 4, "index 0");
        expect(MediaLayerNative.CNX_GetLinkState(Integer.MAX_VALUE, 2, state), 4, "index MAX_VALUE");
        expect(MediaLayerNative.CNX_GetLinkState(index, 2, state), 0, "link state");
        check(state[0] == 1, "connected");

        int[] sent = new int[1];
        expect(MediaLayerNative.CNX_SendData(index, new int[] {-1, 1, 2}, sent), 0, "send");
        check(sent[0] == 3, "sent " + sent[0]);
        Object[] out = new Object[1];
        expect(MediaLayerNative.CNX_ReceiveData(index, out, 3, 1000), 0, "receive");
        int[] got = (int[]) out[0];
        check(got.length == 3 && got[0] == 0xFF && got[1] == 1 && got[2] == 2, "echo of {-1, 1, 2}");
        expect(MediaLayerNative.CNX_ReceiveData(index, out, 1, 10), 0, "receive without data");
        check(((int[]) out[0]).length == 0, "empty int[]");
        CNX_Statistics stats = new CNX_Statistics();
        expect(MediaLayerNative.CNX_GetStatistics(index, stats), 0, "statistics");
        check(stats.FramesSent == 1 && stats.Speed == -1.0, "statistics fields");

        Date date = new Date();
        MediaLayerNative.CNX_GetDate(date);
        check(date.getYear() >= 2000 || date.getMonth() == 0, "four-digit year given to setYear");

        // Hostile calls answer codes.
        expect(MediaLayerNative.CNX_SendData(index, null, sent), 3, "send null data");
        expect(MediaLayerNative.CNX_SendData(index, new int[] {1}, new int[0]), 4, "send short out");
        expect(MediaLayerNative.CNX_SendData(index, new int[0], sent), 4, "send nothing");
        expect(MediaLayerNative.CNX_ReceiveData(index, new Object[0], 1, 10), 4, "receive into nothing");
        expect(MediaLayerNative.CNX_ReceiveData(index, out, -1, 10), 4, "negative size");
        expect(MediaLayerNative.CNX_ReceiveData(index, out, 1, -1), 4, "negative timeout");
        expect(MediaLayerNative.CNX_AttachDevice(null, 2, handle), 3, "attach null");
        expect(MediaLayerNative.CNX_AttachDevice(vci, 2, new int[0]), 4, "attach short out");
        CNX_DeviceDesc broken = new CNX_DeviceDesc();
        broken.id = new byte[2];
        expect(MediaLayerNative.CNX_AttachDevice(broken, 2, handle), 4, "attach short id");
        expect(MediaLayerNative.CNX_EnumDevice(new Object[] {"x"}, 10, list), 4, "filter of a String");
        expect(MediaLayerNative.CNX_EnumDevice(new Object[] {new byte[1]}, 10, list), 4, "short filter");
        expect(MediaLayerNative.CNX_EnumFilteredDevice(null, new byte[1], new byte[4], 10, list), 4, "short vendor");
        expect(MediaLayerNative.CNX_EnumDevice(null, 10, null), 3, "null list");
        expect(MediaLayerNative.CNX_GetStatistics(index, null), 3, "null statistics");

        expect(MediaLayerNative.CNX_End(), 0, "End");
        expect(MediaLayerNative.CNX_SendData(index, new int[] {1}, sent), 2, "send after End");
        check(MediaLayerNative.CnxStatusToString(0).isEmpty(), "text after End");
        expect(MediaLayerNative.CNX_Init(0), 0, "Init again");
        expect(MediaLayerNative.CNX_SendData(index, new int[] {1}, sent), 5, "stale index after End");
        expect(MediaLayerNative.CNX_End(), 0, "End again");
        System.out.println(failures == 0 ? "bridge host: all checks passed" : "bridge host: " + failures + " failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
