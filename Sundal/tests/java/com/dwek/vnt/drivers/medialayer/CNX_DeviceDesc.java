package com.dwek.vnt.drivers.medialayer;

/** One VCI as the connection module describes it. */
public class CNX_DeviceDesc {
    public byte[] id = new byte[6];
    public byte[] serialNumber = new byte[6];
    public byte[] cod = new byte[3];
    public byte[] productId = new byte[4];
    public byte[] vendorId = new byte[4];
    public String name = "";
    public int linkType;
    public boolean reserved;
    public boolean connected;
}
