package com.dwek.vnt.drivers.medialayer;

/** Transfer statistics of an attached VCI. */
public class CNX_Statistics {
    public int Rssi;
    public double Speed;
    public double Duration;
    public int FramesSent;
    public int FramesRcvd;
}
